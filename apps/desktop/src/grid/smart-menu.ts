// A smart collection chip's menu: its own actions (delete its clips, always ignore its application),
// then hiding it. An ignore rule names the installed application's identifier when one is found.
import type { IgnoreRule, InstalledApp } from '@vondo/core/capture/ignore-types';
import type { NewIgnoreRule } from '@vondo/core/capture/ignore-rule-edits';
import type { SmartClip, SmartCollection } from '@vondo/core/search/smart-collections';
import { smartCollectionActions } from '@vondo/core/search/smart-collections';
import type { MenuItem } from '../ui/ContextMenu.tsx';

export const UNRESOLVED_NOTICE_MS = 6000;

/** The application an ignore rule matches: an installed identifier, else the kept name. */
export function resolveIgnoredApp(name: string, installed: readonly InstalledApp[]): { readonly match: string; readonly resolved: boolean } {
  const wanted = name.trim().toLowerCase();
  if (installed.some((app) => app.identifier.trim().toLowerCase() === wanted)) return { match: name.trim(), resolved: true };
  const byName = installed.find((app) => app.name.trim().toLowerCase() === wanted);
  if (byName !== undefined) return { match: byName.identifier, resolved: true };
  return { match: name.trim(), resolved: false };
}

export function ignoreNotice(label: string, resolved: boolean): { readonly message: string; readonly timeoutMs?: number } {
  if (resolved) return { message: `New clips from ${label} won’t be saved` };
  return {
    message: `Added an ignore rule for ${label}. Vondo couldn’t confirm its app identifier. If clips keep arriving, pick the app in the ignore list under Settings › Capture.`,
    timeoutMs: UNRESOLVED_NOTICE_MS,
  };
}

export interface SmartEditor {
  installedApps(): Promise<readonly InstalledApp[]>;
  addIgnoreRule(rule: NewIgnoreRule): Promise<void>;
}

export interface SmartMenuHost {
  readonly clips: readonly SmartClip[];
  readonly ignoreRules: readonly IgnoreRule[];
  readonly hidden: readonly string[];
  readonly editor: SmartEditor;
  readonly removeClips: (ids: readonly string[]) => void;
  /** Leaves the smart collection's view when it is shown. */
  readonly leave: (id: string) => void;
  readonly setHidden: (ids: readonly string[]) => void;
  readonly notify: (message: string, timeoutMs?: number) => void;
}

/** Adds the ignore rule for the application and says what came of it. */
export async function ignoreApp(collection: Pick<SmartCollection, 'label'>, app: string, host: Pick<SmartMenuHost, 'editor' | 'notify'>): Promise<void> {
  const installed = await host.editor.installedApps().catch((): readonly InstalledApp[] => []);
  const { match, resolved } = resolveIgnoredApp(app, installed);
  try {
    await host.editor.addIgnoreRule({ kind: 'app', match, label: collection.label, action: 'ignore' });
  } catch (error) {
    host.notify(error instanceof Error && error.message !== '' ? error.message : 'Could not add that rule');
    return;
  }
  const notice = ignoreNotice(collection.label, resolved);
  host.notify(notice.message, notice.timeoutMs);
}

export function smartMenuItems(collection: SmartCollection, host: SmartMenuHost): MenuItem[] {
  const actions = smartCollectionActions(collection, { clips: host.clips, ignoreRules: host.ignoreRules }, { canIgnoreApps: true });
  const items: MenuItem[] = actions.map((action) => ({
    kind: 'item',
    label: action.label,
    icon: action.id === 'delete-all' ? 'trash' : 'cross',
    disabled: action.disabled,
    danger: action.destructive,
    onSelect: () => {
      if (action.id === 'delete-all') {
        host.leave(collection.id);
        host.removeClips(action.clipIds);
      } else void ignoreApp(collection, action.app, host);
    },
  }));
  if (items.length > 0) items.push({ kind: 'separator' });
  items.push({ kind: 'item', label: 'Hide this smart collection', icon: 'eye', onSelect: () => host.setHidden([...host.hidden, collection.id]) });
  return items;
}
