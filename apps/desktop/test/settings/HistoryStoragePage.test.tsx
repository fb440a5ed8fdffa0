// @vitest-environment jsdom
// The History & storage page over a mocked library: the retention question, the storage line, the
// clean-up result, unreadable clips and the failures of the destructive actions.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import type { StorageUsage } from '@vondo/core/storage/types';

const library = vi.hoisted(() => ({
  storageUsage: null as unknown as () => Promise<StorageUsage>,
  invalidClipRecords: null as unknown as () => Promise<unknown[]>,
  cleanupStorage: null as unknown as () => Promise<{ blobs: number; enrichment: number; search: number; embeddings: number }>,
  clipsOutsideRetention: null as unknown as (days: number) => Promise<number>,
  clearAll: null as unknown as () => Promise<string[]>,
  factoryReset: null as unknown as () => Promise<void>,
}));

vi.mock('../../src/library/clip-repo.ts', () => ({
  clipRepo: () => ({
    trash: {
      storageUsage: () => library.storageUsage(),
      cleanupStorage: () => library.cleanupStorage(),
      clipsOutsideRetention: (days: number) => library.clipsOutsideRetention(days),
      clearAll: () => library.clearAll(),
    },
    search: { invalidClipRecords: () => library.invalidClipRecords() },
    factoryReset: () => library.factoryReset(),
  }),
}));

const { HistoryStoragePage } = await import('../../src/settings/history/HistoryStoragePage');
const { SettingsScreenState } = await import('../../src/settings/screen-state');
const { useSharedError } = await import('../../src/settings/shared-message');

const usage = (totalBytes: number, byType: Record<string, number> = {}): StorageUsage => ({
  totalBytes,
  byType: Object.fromEntries(Object.entries(byType).map(([kind, clips]) => [kind, { clips, bytes: 0 }])),
});
const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));

function SharedError() {
  const [error] = useSharedError();
  return <div data-testid="shared-error">{error ?? ''}</div>;
}

function open(retentionDays = 90, onShowTab = vi.fn()) {
  const write = vi.fn();
  const page = (days: number) => (
    <SettingsScreenState>
      <HistoryStoragePage settings={{ ...SETTINGS_DEFAULTS, retentionDays: days }} write={write} onShowTab={onShowTab} />
      <SharedError />
    </SettingsScreenState>
  );
  const view = render(page(retentionDays));
  return { write, onShowTab, view };
}

const choose = async (label: string) => {
  fireEvent.click(within(screen.getByRole('radiogroup', { name: 'Keep history' })).getByRole('radio', { name: label }));
  await settle();
};
const storageDetail = () => screen.getByText(/ MB /u).textContent;

beforeEach(() => {
  library.storageUsage = async () => usage(0);
  library.invalidClipRecords = async () => [];
  library.cleanupStorage = async () => ({ blobs: 0, enrichment: 0, search: 0, embeddings: 0 });
  library.clipsOutsideRetention = async () => 0;
  library.clearAll = async () => [];
  library.factoryReset = async () => undefined;
});
afterEach(cleanup);

describe('retention', () => {
  it('asks before deleting 12 clips older than 30 days; cancelling keeps 90 days, confirming writes 30', async () => {
    library.clipsOutsideRetention = vi.fn(async () => 12);
    const { write } = open(90);
    expect(screen.getByRole('radio', { name: '90 days' }).getAttribute('aria-checked')).toBe('true');
    await choose('30 days');
    expect(library.clipsOutsideRetention).toHaveBeenCalledWith(30);
    const dialog = screen.getByRole('dialog', { name: 'Delete 12 clips older than 30 days?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(write).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();

    await choose('30 days');
    fireEvent.click(screen.getByRole('button', { name: 'Delete older clips' }));
    expect(write).toHaveBeenCalledWith('retentionDays', 30);
  });

  it.each<[string, number, string, number | Error, string | null]>([
    ['a longer span is written at once', 90, '1 year', 5, null],
    ['Forever is written at once', 90, 'Forever', 5, null],
    ['from Forever every finite span asks', 0, '7 days', 1, 'Delete 1 clip older than 7 days?'],
    ['nothing older is written at once', 90, '7 days', 0, null],
    ['an unreadable count still asks', 90, '30 days', new Error('database is closed'), 'Keep only 30 days of history?'],
    ['a large count is grouped', 365, '90 days', 12345, 'Delete 12,345 clips older than 90 days?'],
  ])('%s', async (_name, from, label, count, question) => {
    library.clipsOutsideRetention = async () => (count instanceof Error ? Promise.reject(count) : count);
    const { write } = open(from);
    await choose(label);
    if (question === null) {
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(write).toHaveBeenCalledTimes(1);
    } else {
      expect(screen.getByRole('dialog', { name: question })).toBeTruthy();
      expect(write).not.toHaveBeenCalled();
    }
  });
});

describe('storage', () => {
  it('reads an empty library as 0.0 MB with no clips, and kinds most first with their plural labels', async () => {
    open();
    expect(screen.getByText('Calculating…')).toBeTruthy();
    await settle();
    expect(storageDetail()).toBe('0.0 MB across no clips');
    cleanup();

    library.storageUsage = async () => usage(3.25 * 1024 * 1024, { image: 3, text: 1200, phone: 0, sticker: 5 });
    open();
    await settle();
    expect(storageDetail()).toBe('3.3 MB across Text 1,200 · sticker 5 · Images 3');
  });

  it('keeps the previous text and count when a later load fails', async () => {
    library.storageUsage = async () => usage(1024 * 1024, { link: 2 });
    library.invalidClipRecords = async () => [{ id: 'a' }, { id: 'b' }];
    const onShowTab = vi.fn();
    const write = vi.fn();
    const page = (
      <HistoryStoragePage settings={SETTINGS_DEFAULTS} write={write} onShowTab={onShowTab} />
    );
    const view = render(<SettingsScreenState>{page}</SettingsScreenState>);
    await settle();
    expect(storageDetail()).toBe('1.0 MB across Links 2');
    expect(screen.getByText(/^2 clips were skipped and kept on this device\./u)).toBeTruthy();

    // Another tab, then back: both loads fail now.
    library.storageUsage = async () => Promise.reject(new Error('locked'));
    library.invalidClipRecords = async () => Promise.reject(new Error('locked'));
    view.rerender(<SettingsScreenState>{null}</SettingsScreenState>);
    view.rerender(<SettingsScreenState>{page}</SettingsScreenState>);
    await settle();
    expect(storageDetail()).toBe('1.0 MB across Links 2');
    fireEvent.click(screen.getByRole('button', { name: 'Get help' }));
    expect(onShowTab).toHaveBeenCalledWith('Support');
  });

  it.each<[string, { blobs: number; enrichment: number; search: number; embeddings: number }, string]>([
    ['nothing', { blobs: 0, enrichment: 0, search: 0, embeddings: 0 }, 'Nothing needed cleaning up.'],
    ['one', { blobs: 0, enrichment: 1, search: 0, embeddings: 0 }, 'Removed 1 leftover file and record from clips that are gone. Your clips are untouched.'],
    ['two', { blobs: 1, enrichment: 0, search: 0, embeddings: 1 }, 'Removed 2 leftover files and records from clips that are gone. Your clips are untouched.'],
  ])('clean-up removing %s reads as such, then the storage is measured again', async (_name, counts, line) => {
    library.cleanupStorage = async () => counts;
    open();
    await settle();
    library.storageUsage = async () => usage(512 * 1024);
    fireEvent.click(screen.getByRole('button', { name: 'Clean up safely' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe(line);
    expect(storageDetail()).toBe('0.5 MB after cleanup');
  });

  it('a failed clean-up changes nothing', async () => {
    library.storageUsage = async () => usage(0, { code: 1 });
    library.cleanupStorage = async () => Promise.reject(new Error('disk I/O error'));
    open();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Clean up safely' }));
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    expect(storageDetail()).toBe('0.0 MB across Code 1');
  });
});

describe('danger zone', () => {
  it('shows a failing clear-all on this page and in the shared message area', async () => {
    library.clearAll = vi.fn(async () => Promise.reject(new Error('database or disk is full.')));
    open();
    fireEvent.click(screen.getByRole('button', { name: /^Clear all clips/u }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Clear all clips?' })).getByRole('button', { name: 'Clear all clips' }));
    await settle();
    const text = 'Could not clear every clip: database or disk is full. Retry after checking storage.';
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.getByTestId('shared-error').textContent).toBe(text);
  });

  it.each<[string, unknown, string]>([
    ['a text', 'Vondo could not remove its files.', 'Vondo could not remove its files.'],
    ['an error', new Error('keyring locked'), 'keyring locked'],
    ['nothing useful', new Error(''), 'Vondo could not complete the factory reset.'],
  ])('a factory reset failing with %s says so here', async (_name, failure, text) => {
    library.factoryReset = async () => Promise.reject(failure);
    open();
    fireEvent.click(screen.getByRole('button', { name: /^Factory reset…/u }));
    expect(screen.getByRole('dialog', { name: 'Factory reset Vondo?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Factory reset' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(text);
  });
});
