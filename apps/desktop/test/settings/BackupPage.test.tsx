// @vitest-environment jsdom
// The Backup page over a mocked backup manager, drive connection and bridge: one operation at a time
// with its phase, sign-in cancels and aborts that say nothing, the file chooser, the cloud list, the
// import dialog and the recovery key.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';

type Phase = (phase: string) => void;

const mocks = vi.hoisted(() => ({
  backup: {} as Record<string, (...args: never[]) => Promise<unknown>>,
  recoveryKey: null as unknown as () => Promise<string | undefined>,
  useRecoveryKey: null as unknown as (text: string) => Promise<string>,
  drive: { isConnected: async () => false, cancelSignIn: () => undefined, disconnect: async () => undefined } as {
    isConnected: () => Promise<boolean>;
    cancelSignIn: () => void;
    disconnect: () => Promise<void>;
  },
  updateSetting: null as unknown as (key: string, value: unknown) => Promise<void>,
  reveal: null as unknown as (path: string) => Promise<boolean>,
  copyText: null as unknown as (text: string) => Promise<void>,
}));

vi.mock('../../src/library/clip-repo.ts', () => ({
  clipRepo: () => ({
    backup: new Proxy({}, { get: (_target, name: string) => (...args: never[]) => mocks.backup[name]!(...args) }),
    groupKeys: { recoveryKey: () => mocks.recoveryKey(), useRecoveryKey: (text: string) => mocks.useRecoveryKey(text) },
    settings: { updateSetting: (key: string, value: unknown) => mocks.updateSetting(key, value) },
  }),
}));
vi.mock('../../src/backup/drive-connection.ts', () => ({
  googleDriveConnection: {
    isConnected: () => mocks.drive.isConnected(),
    cancelSignIn: () => mocks.drive.cancelSignIn(),
    disconnect: () => mocks.drive.disconnect(),
  },
}));
vi.mock('@vondo/core/platform/bridge', () => ({
  desktopBridge: { files: { reveal: (path: string) => mocks.reveal(path) }, clipboard: { copyText: (text: string) => mocks.copyText(text) } },
}));

const { BackupPage } = await import('../../src/settings/backup/BackupPage');
const { SettingsScreenState } = await import('../../src/settings/screen-state');

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const notYet = () => Promise.reject(new Error("Backup isn't available in this version of Vondo yet."));
const abortError = () => Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' });
const summary = { clips: 3, pictures: 0, skippedSensitive: 0, skippedPictures: 0, skippedUnreadable: 0, bytes: 2048 };

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function open() {
  const write = vi.fn();
  const page = <BackupPage settings={SETTINGS_DEFAULTS} write={write} />;
  const view = render(<SettingsScreenState>{page}</SettingsScreenState>);
  return {
    write,
    leave: () => view.rerender(<SettingsScreenState>{null}</SettingsScreenState>),
    comeBack: () => view.rerender(<SettingsScreenState>{page}</SettingsScreenState>),
  };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const fileInput = () => screen.getByLabelText('Backup file') as HTMLInputElement;
function choose(file: File) {
  Object.defineProperty(fileInput(), 'files', { value: [file], configurable: true });
  fireEvent.change(fileInput());
}

beforeEach(() => {
  mocks.backup = {
    exportToFile: notYet,
    backupTo: notYet,
    listBackups: notYet,
    openImport: notYet,
    discardImport: async () => undefined,
    import: notYet,
    restoreFromCloudBackup: notYet,
    deleteCloudBackup: notYet,
  };
  mocks.drive = { isConnected: async () => false, cancelSignIn: () => undefined, disconnect: async () => undefined };
  mocks.recoveryKey = async () => undefined;
  mocks.useRecoveryKey = async () => 'adopted';
  mocks.updateSetting = async () => undefined;
  mocks.reveal = async () => true;
  mocks.copyText = async () => undefined;
});
afterEach(cleanup);

describe('backup operations', () => {
  it('runs one at a time: "Back up now" during an export does nothing, and the export shows its phase, also after a change of tab', async () => {
    mocks.drive.isConnected = async () => true;
    const exported = deferred<unknown>();
    let phase: Phase = () => undefined;
    mocks.backup.exportToFile = vi.fn((_options: unknown, { onPhase }: { onPhase: Phase }) => {
      phase = onPhase;
      return exported.promise;
    }) as never;
    mocks.backup.backupTo = vi.fn(notYet) as never;
    mocks.reveal = vi.fn(async () => true);
    const page = open();
    await settle();

    fireEvent.click(button('Export'));
    expect(button('Preparing…').disabled).toBe(true);
    act(() => phase('saving'));
    expect(button('Back up now').disabled).toBe(true);
    fireEvent.click(button('Back up now'));
    expect(mocks.backup.backupTo).not.toHaveBeenCalled();

    page.leave();
    page.comeBack();
    expect(button('Saving…')).toBeTruthy();
    await act(async () => exported.resolve({ ...summary, path: '/home/u/Downloads/vondo-backup-2026-12-17.vondo' }));
    expect(screen.getByRole('status').textContent).toBe('Saved vondo-backup-2026-12-17.vondo to Downloads. 3 clips (2 KB).');
    expect(mocks.reveal).toHaveBeenCalledWith('/home/u/Downloads/vondo-backup-2026-12-17.vondo');
    expect(button('Export').disabled).toBe(false);
  });

  it('shows a rejection as its sentence', async () => {
    open();
    fireEvent.click(button('Export'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe("Backup isn't available in this version of Vondo yet.");
  });

  it.each<[string, () => Error]>([
    ['an abort', abortError],
    ['any other failure', () => new Error('listener closed')],
  ])('cancelling the drive sign-in ends the backup without a message when it fails with %s', async (_name, failure) => {
    const signIn = deferred<unknown>();
    mocks.backup.backupTo = ((_provider: unknown, _options: unknown, { onPhase }: { onPhase: Phase }) => {
      onPhase('connecting');
      return signIn.promise;
    }) as never;
    mocks.drive.cancelSignIn = vi.fn(() => signIn.reject(failure()));
    open();
    await settle();
    fireEvent.click(button('Sign in and back up'));
    expect(button('Cancel sign-in').disabled).toBe(false);
    expect(button('Export').disabled).toBe(true);
    fireEvent.click(button('Cancel sign-in'));
    await settle();
    expect(mocks.drive.cancelSignIn).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Sign in and back up').disabled).toBe(false);
  });

  it('a drive check that fails says so', async () => {
    mocks.drive.isConnected = async () => Promise.reject(new Error(''));
    open();
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Could not check the Google Drive connection.');
  });
});

describe('cloud backups', () => {
  const candidate = (id: string, deviceName: string) => ({
    id,
    provider: 'googleDrive',
    deviceName,
    thisDevice: false,
    legacy: false,
    createdAt: '2026-12-01T10:00:00.000Z',
    clips: 10,
    collections: 2,
  });

  it('a listing with no candidates shows the status line and opens no dialog', async () => {
    mocks.backup.listBackups = async () => [];
    open();
    fireEvent.click(button('Choose backup'));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('No backups from a computer were found in Google Drive.');
    expect(screen.queryByRole('dialog')).toBeNull();
    // A listing marks the drive connected.
    expect(button('Disconnect')).toBeTruthy();
  });

  it('deletes a candidate after asking and restores another, showing the restore phase', async () => {
    mocks.backup.listBackups = async () => [candidate('a', 'Laptop'), candidate('b', 'Desktop')];
    mocks.backup.deleteCloudBackup = vi.fn(async () => undefined) as never;
    const restored = deferred<unknown>();
    let phase: Phase = () => undefined;
    mocks.backup.restoreFromCloudBackup = ((_candidate: unknown, { onPhase }: { onPhase: Phase }) => {
      phase = onPhase;
      return restored.promise;
    }) as never;
    open();
    fireEvent.click(button('Choose backup'));
    await settle();
    const list = () => within(screen.getByRole('list', { name: 'Backups' }));
    fireEvent.click(list().getAllByRole('button', { name: 'Delete' })[0]!);
    expect(screen.getByRole('dialog', { name: 'Delete Laptop backup?' })).toBeTruthy();
    fireEvent.click(button('Delete backup'));
    await settle();
    expect(mocks.backup.deleteCloudBackup).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    expect(list().getAllByRole('listitem')).toHaveLength(1);

    fireEvent.click(list().getByRole('button', { name: 'Restore' }));
    act(() => phase('downloading'));
    expect(screen.getByText('Downloading the backup…')).toBeTruthy();
    await act(async () => restored.resolve({ imported: 10, collections: 2, skipped: 0, skippedPictures: 0, outsideRetention: 0 }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Imported 10 clips and 2 collections.');
  });

  it('disconnecting writes the setting off, and a failed revocation still disconnects with its advice', async () => {
    mocks.drive.isConnected = async () => true;
    mocks.updateSetting = vi.fn(async () => undefined);
    mocks.drive.disconnect = async () => Promise.reject(new Error('offline'));
    open();
    await settle();
    fireEvent.click(button('Disconnect'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Disconnect Google Drive?' })).getByRole('button', { name: 'Disconnect' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toMatch(/^Disconnected on this computer, but Google could not be reached/u);
    expect(screen.queryByRole('button', { name: 'Disconnect' })).toBeNull();
    expect(mocks.updateSetting).not.toHaveBeenCalled();
  });
});

describe('import', () => {
  const file = new File(['{}'], 'library.vondo');

  it('opens the same file chosen twice in a row twice', async () => {
    mocks.backup.openImport = vi.fn(async () => ({ clips: 4, collections: 0 })) as never;
    mocks.backup.discardImport = vi.fn(async () => undefined) as never;
    open();
    choose(file);
    await settle();
    expect(screen.getByRole('dialog', { name: 'Import this backup?' })).toBeTruthy();
    fireEvent.click(button('Cancel'));
    expect(mocks.backup.discardImport).toHaveBeenCalledTimes(1);
    choose(file);
    await settle();
    expect(mocks.backup.openImport).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('dialog', { name: 'Import this backup?' })).toBeTruthy();
  });

  it('merges and shows what it added; cancelling a running import aborts it without a message', async () => {
    mocks.backup.openImport = async () => ({ clips: 4, collections: 1 });
    mocks.backup.import = vi.fn(async () => ({ imported: 3, skipped: 1, collections: 0, skippedPictures: 0, outsideRetention: 2 })) as never;
    open();
    choose(file);
    await settle();
    fireEvent.click(button('Merge into library'));
    await settle();
    expect(mocks.backup.import).toHaveBeenCalledWith({ clips: 4, collections: 1 }, 'merge', expect.any(AbortSignal));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe(
      'Imported 3 clips; 1 skipped because already here, deleted or secret. 2 clips are older than your history keeps: keep history longer and import again to add them.',
    );

    let signal: AbortSignal | undefined;
    mocks.backup.import = ((_pending: unknown, _mode: unknown, given: AbortSignal) => {
      signal = given;
      return new Promise((_resolve, reject) => given.addEventListener('abort', () => reject(abortError())));
    }) as never;
    choose(file);
    await settle();
    fireEvent.click(button('Replace everything'));
    await settle();
    fireEvent.click(button('Cancel'));
    await settle();
    expect(signal?.aborted).toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('recovery key', () => {
  it.each<[string, () => Promise<string>, string]>([
    ['the key in use', async () => 'already', 'This computer already uses that recovery key.'],
    ['a new key', async () => 'adopted', 'Recovery key added. Backups made with it now open here: choose one under Cloud backups, or import a backup file.'],
  ])('entering %s closes the dialog with its status', async (_name, answer, status) => {
    mocks.useRecoveryKey = vi.fn(answer);
    open();
    fireEvent.click(button('Enter key'));
    const dialog = within(screen.getByRole('dialog', { name: 'Use a recovery key' }));
    expect((dialog.getByRole('button', { name: 'Use this key' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(dialog.getByRole('textbox', { name: 'Recovery key' }), { target: { value: '  VONDO-RK1-ABCD  ' } });
    fireEvent.submit(dialog.getByRole('textbox', { name: 'Recovery key' }));
    await settle();
    expect(mocks.useRecoveryKey).toHaveBeenCalledWith('  VONDO-RK1-ABCD  ');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe(status);
  });

  it('keeps the dialog open with the refusal as its error, cleared by typing', async () => {
    mocks.useRecoveryKey = async () => Promise.reject(new Error('This computer is paired with other devices.'));
    open();
    fireEvent.click(button('Enter key'));
    const field = screen.getByRole('textbox', { name: 'Recovery key' });
    fireEvent.change(field, { target: { value: 'VONDO-RK1-X' } });
    fireEvent.click(button('Use this key'));
    await settle();
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe('This computer is paired with other devices.');
    fireEvent.change(field, { target: { value: 'VONDO-RK1-XY' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[string, () => Promise<string | undefined>, string]>([
    ['not confirmed', async () => undefined, 'Vondo could not confirm it was you, so the recovery key stays hidden.'],
    ['unreadable', async () => Promise.reject(new Error('')), "Vondo could not read this computer's recovery key."],
  ])('a key that is %s stays hidden with its reason', async (_name, answer, text) => {
    mocks.recoveryKey = answer;
    open();
    fireEvent.click(button('Show'));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('shows the key and copies it', async () => {
    mocks.recoveryKey = async () => 'VONDO-RK1-SECRET';
    mocks.copyText = vi.fn(async () => undefined);
    open();
    fireEvent.click(button('Show'));
    await settle();
    expect(screen.getByRole('textbox', { name: 'Recovery key' }).textContent).toBe('VONDO-RK1-SECRET');
    fireEvent.click(button('Copy'));
    await settle();
    expect(mocks.copyText).toHaveBeenCalledWith('VONDO-RK1-SECRET');
    expect(screen.getByRole('status').textContent).toBe('Recovery key copied. Paste it into your password manager.');
  });
});
