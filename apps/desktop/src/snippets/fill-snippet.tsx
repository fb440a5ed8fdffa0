// The fill-in dialog as the paste path asks for it, and plugging the snippet tools into pasting.
import { createRoot } from 'react-dom/client';
import { configurePasteServices } from '@vondo/core/platform/paste';
import { snippetFields } from '@vondo/core/snippets/grammar';
import { snippetPasteTools } from '@vondo/core/snippets/paste-tools';
import type { FillSnippetOptions } from '@vondo/core/snippets/paste-tools';
import { FillSnippetDialog } from './FillSnippetDialog.tsx';

/**
 * Asks for the snippet's fill-in fields in a modal dialog over the page: the values by label, or
 * undefined when it was cancelled. A text without fields answers no values at once.
 */
export function fillSnippetDialog(
  text: string,
  options: Partial<FillSnippetOptions> = {},
): Promise<Readonly<Record<string, string>> | undefined> {
  if (snippetFields(text).length === 0) return Promise.resolve({});
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const finish = (values: Readonly<Record<string, string>> | undefined) => {
      root.unmount();
      host.remove();
      previous?.focus();
      resolve(values);
    };
    root.render(
      <FillSnippetDialog
        text={text}
        clipboard={options.clipboard ?? null}
        variables={options.variables ?? {}}
        onSubmit={(values) => finish(values)}
        onCancel={() => finish(undefined)}
      />,
    );
  });
}

/** Lets this window's pastes expand snippets, asking for their fields with the dialog above. */
export function installSnippetPaste(): void {
  configurePasteServices({ snippets: snippetPasteTools(fillSnippetDialog) });
}
