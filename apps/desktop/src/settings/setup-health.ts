// The General tab's setup checklist: whether each part the user depends on works, from what the tabs
// have loaded. An item whose data has not arrived counts as incomplete, except pairing, which comes
// from local data. On-device AI reads the model installation as the On-device AI tab does.
import { MODELS_UNPINNED } from '@vondo/core/ai/support-models';
import type { CaptureState } from '@vondo/core/platform/bridge';
import type { CapabilityReport } from './desktop-status.ts';

export type SetupItemId = 'capture' | 'paste' | 'hotkey' | 'startup' | 'pairing' | 'ai';

export interface SetupItem {
  readonly id: SetupItemId;
  readonly label: string;
  readonly complete: boolean;
  readonly optional: boolean;
  /** Why the item cannot be set up on this desktop; null when it can. */
  readonly unavailable: string | null;
}

export interface SetupInputs {
  readonly capture: CaptureState | null;
  readonly capabilities: CapabilityReport | null;
  readonly accessibility: boolean | null;
  /** The summon accelerator the back end holds (empty when none); null until known. */
  readonly summonInForce: string | null;
  /** The `hotkey` setting. */
  readonly hotkey: string;
  readonly autostart: boolean;
  /** Devices in the device list, this one included. */
  readonly deviceCount: number;
  readonly aiEnrichmentEnabled: boolean;
  readonly aiTransformsEnabled: boolean;
  /** The support models' installation as the back end reports it; null until known. */
  readonly aiModels: { readonly installed: boolean; readonly downloadable: boolean } | null;
}

export const PASTE_UNAVAILABLE_ON_WAYLAND = 'Not on Wayland. Vondo copies the clip, you press Ctrl+V';

export function setupHealthItems(inputs: SetupInputs): SetupItem[] {
  const { capture, capabilities } = inputs;
  const syntheticPaste = capabilities?.rows.syntheticPaste;
  const pasteRefused = syntheticPaste?.available === false;
  const summon = inputs.summonInForce ?? inputs.hotkey;
  const item = (id: SetupItemId, label: string, complete: boolean, optional = false, unavailable: string | null = null): SetupItem => ({
    id,
    label,
    complete,
    optional,
    unavailable,
  });
  return [
    item('capture', 'Clipboard capture', capture !== null && !capture.paused && !capture.monitorStalled && capture.clipboardAccess === 'granted'),
    item(
      'paste',
      'Automatic paste',
      capabilities !== null && !pasteRefused && inputs.accessibility !== null && inputs.accessibility,
      false,
      pasteRefused && capabilities?.sessionType === 'wayland' ? PASTE_UNAVAILABLE_ON_WAYLAND : null,
    ),
    item('hotkey', 'Summon shortcut', summon.trim() !== ''),
    item('startup', 'Launch at login', inputs.autostart),
    item('pairing', 'Device pairing', inputs.deviceCount > 1, true),
    item(
      'ai',
      'On-device AI',
      (inputs.aiEnrichmentEnabled || inputs.aiTransformsEnabled) && inputs.aiModels?.installed === true,
      true,
      inputs.aiModels !== null && !inputs.aiModels.installed && !inputs.aiModels.downloadable ? MODELS_UNPINNED : null,
    ),
  ];
}

/** The line under an item's label. */
export function setupItemStatus(item: SetupItem): string {
  if (item.complete) return 'Ready';
  if (item.unavailable !== null) return item.unavailable;
  return item.optional ? 'Optional · not set up' : 'Needs attention';
}
