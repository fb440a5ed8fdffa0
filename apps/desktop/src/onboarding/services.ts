// What the first-run steps ask of the back end and the library, in one object so that a page test can
// hand the flow its own. `windowOnboardingServices` is the window's: the desktop bridge, the support
// model installer and the library repository's pairing.
import type { InstallProgress } from '@vondo/core/ai/support-models';
import { supportModelInstaller } from '@vondo/core/ai/support-models';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { clipRepo } from '../library/clip-repo.ts';

export interface GnomeStripShortcut {
  readonly offered: boolean;
  readonly installed: string | null;
}

export interface ModelStatus {
  readonly installed: boolean;
  readonly requiredFiles: number;
  /** Whether this build can download the models (its release list pins their digests). */
  readonly downloadable: boolean;
}

/** A state report of a pairing in progress. */
export interface PairingReport {
  readonly phase: string;
  readonly message: string;
}

/** What starting a pairing gives to show to the other device. */
export interface PairingOffer {
  readonly code: string;
  readonly pin: string;
  readonly link: string;
  readonly lanOnly: boolean;
}

export interface OnboardingServices {
  readonly capabilities: () => Promise<Record<string, unknown>>;
  readonly gnomeStripShortcut: () => Promise<GnomeStripShortcut>;
  /** Answers the accelerator GNOME now holds, or nothing. */
  readonly installGnomeStripShortcut: (accelerator: string) => Promise<unknown>;
  readonly autostartEnabled: () => Promise<boolean>;
  /** Answers the state in force afterwards. */
  readonly setAutostart: (enabled: boolean) => Promise<boolean>;
  readonly accessibilityGranted: () => Promise<boolean>;
  readonly requestAccessibility: () => Promise<unknown>;
  readonly modelStatus: () => Promise<ModelStatus>;
  readonly ensureModels: (report: (progress: InstallProgress) => void) => Promise<unknown>;
  readonly onPairing: (listener: (report: PairingReport) => void) => () => void;
  readonly startPairing: () => Promise<PairingOffer>;
  readonly joinPairing: (text: string, options: { leaveCurrentGroup: boolean }) => Promise<unknown>;
  readonly cancelPairing: () => void;
  readonly copyText: (text: string) => Promise<void>;
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A report of the pairing manager, whatever its exact shape. */
export function readPairingReport(state: unknown): PairingReport {
  const fields = (typeof state === 'object' && state !== null ? state : {}) as Record<string, unknown>;
  return { phase: textOf(fields.phase), message: textOf(fields.message) };
}

/** The pairing manager's answer to a start, checked. */
export function readPairingOffer(answer: unknown): PairingOffer {
  const fields = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  const code = textOf(fields.code);
  if (code === '') throw new Error('Pairing didn’t give a code. Start again.');
  return { code, pin: textOf(fields.pin), link: textOf(fields.link), lanOnly: fields.lanOnly === true };
}

export function windowOnboardingServices(): OnboardingServices {
  return {
    capabilities: () => desktopBridge.platform.capabilities(),
    gnomeStripShortcut: () => desktopBridge.hotkey.gnomeStripShortcut(),
    installGnomeStripShortcut: (accelerator) => desktopBridge.hotkey.installGnomeStripShortcut(accelerator),
    autostartEnabled: async () => (await desktopBridge.autostart.isEnabled()) === true,
    setAutostart: async (enabled) => (await desktopBridge.autostart.setEnabled(enabled)) === true,
    accessibilityGranted: async () => (await desktopBridge.platform.accessibilityGranted()) === true,
    requestAccessibility: () => desktopBridge.platform.requestAccessibility(),
    modelStatus: () => supportModelInstaller.status(),
    ensureModels: (report) => supportModelInstaller.ensure(report),
    onPairing: (listener) => clipRepo().pairing.subscribe((state) => listener(readPairingReport(state))),
    startPairing: async () => readPairingOffer(await clipRepo().pairing.start()),
    joinPairing: (text, options) => clipRepo().pairing.join(text, options),
    cancelPairing: () => clipRepo().pairing.cancel(),
    copyText: (text) => desktopBridge.clipboard.copyText(text),
  };
}
