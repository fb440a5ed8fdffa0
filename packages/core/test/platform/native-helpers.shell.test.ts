// The native helpers through a real window of the shell and the real back end: file inspection, the
// drag-out preparations and their cleanup, the support log's checks, icons and applications. Every
// refusal reaches the page as the back end's own text. Skipped outside the shell.

import { describe, expect, it } from 'vitest';
import type { InvokeCommand } from '../../src/transport/shell.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

/** A 1 × 1 PNG. */
const DOT_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

async function rejection(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
    return 'resolved';
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

describe('native helpers in a real window', () => {
  if (invoke === undefined) {
    it.skip('needs the desktop shell', () => undefined);
    return;
  }

  it('inspects files with the keys in order and opens nothing that is no file', async () => {
    const gone = await invoke('inspect_file', { path: '/nonexistent-vondo/gone.txt' });
    expect(JSON.stringify(gone)).toBe('{"exists":false,"bytes":null,"isFile":false,"extension":"txt"}');
    expect(await invoke('inspect_file', { path: '/' })).toMatchObject({ exists: true, isFile: false, extension: null });
    expect(await invoke('reveal_file', { path: '/' })).toBe(false);
    expect(await invoke('quick_look_file', { path: '/nonexistent-vondo/gone.txt' })).toBe(false);
  });

  it('prepares a picture for dragging out and cleans up only inside the drag cache', async () => {
    const prepared = (await invoke('prepare_drag_image', { dataUrl: DOT_PNG, fileName: 'dot: 1/1?.png' })) as {
      path: string;
      icon: string;
    };
    expect(Object.keys(prepared)).toEqual(['path', 'icon']);
    expect(prepared.icon).toBe(prepared.path);
    expect(prepared.path).toMatch(/\/com\.vondo\.desktop\/drag-exports\/\d+\/dot- 1-1-\.png$/);
    expect(await invoke('schedule_drag_export_cleanup', { path: prepared.path })).toBeNull();
    expect(await rejection(invoke('schedule_drag_export_cleanup', { path: '/' }))).toBe(
      'Refusing to clean a file outside the drag cache',
    );
  });

  it.each([
    ['data:text/plain;base64,aGk=', 'Only base64 image data can be dragged as an image'],
    ['data:image/png;base64', 'Expected a data URL image'],
    ['data:image/png;base64,aGVsbG8gd29ybGQ=', 'Unable to decode drag image: not a picture'],
  ])('refuses the drag picture %s with its text', async (dataUrl, message) => {
    expect(await rejection(invoke('prepare_drag_image', { dataUrl, fileName: 'x.png' }))).toBe(message);
  });

  it('refuses a bad support log name before anything else', async () => {
    expect(
      await rejection(invoke('save_diagnostic_log', { filename: 'vondo-support-logs-a b.log', contents: 'x' })),
    ).toBe('The diagnostic log filename is invalid.');
    expect(
      await rejection(invoke('save_diagnostic_log', { filename: 'vondo-support-logs-1.txt', contents: 'x' })),
    ).toBe('The diagnostic log filename is invalid.');
  });

  it('answers icons, applications, the computer name and the empty queues', async () => {
    expect(await invoke('app_icon', { sourceApp: '  ' })).toBeNull();
    const apps = (await invoke('installed_apps', {})) as { name: string; identifier: string }[];
    expect(Array.isArray(apps)).toBe(true);
    for (const app of apps) expect(Object.keys(app)).toEqual(['name', 'identifier']);
    const name = await invoke('computer_name', {});
    expect(name === null || (typeof name === 'string' && name.trim() === name && name !== '')).toBe(true);
    expect(await invoke('take_pending_explorer_requests', {})).toEqual([]);
    expect(await invoke('acknowledge_mac_intent_request', { file: '../x.json' })).toBe(false);
  });
});
