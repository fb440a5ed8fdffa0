// Entry of strip.html: the paste strip. The page is made on the strip's first summon, so the strip's view
// comes with the entry rather than as a later chunk: its list shows one module round sooner. The strip
// reads the library itself and pastes through the bridge, which uses this window's repository for
// texts, pictures and paste records.
import { logEvent } from '@vondo/core/log/log';
import { configurePasteServices } from '@vondo/core/platform/paste';
import { installSnippetPaste } from '../snippets/fill-snippet.tsx';
import { renderSurface } from '../shell/render.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import { pasteLibraryOf } from '../strip/paste-library.ts';
import { PasteStripWindow } from './PasteStripWindow.tsx';

installSnippetPaste();
const repo = clipRepo();
configurePasteServices({ library: pasteLibraryOf(repo) });
repo.start().catch((error: unknown) => logEvent('error', 'library.open.failed', {}, error));

renderSurface(<PasteStripWindow />, 'strip');
