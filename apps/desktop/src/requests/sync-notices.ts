// Desktop notifications for sync failures: only with more than one paired device, once per failing
// status; any other status forgets it, so the next failure notifies again.

const UNPAIRED_BODY = 'This device was unpaired. Open settings to pair it again.';
const FAILED_BODY = 'Vondo could not sync your latest changes.';

/** Answers, for each status seen, the notification body to send, or null for none. */
export function syncFailureNotifier(): (status: string, pairedDevices: number) => string | null {
  let notified: string | null = null;
  return (status, pairedDevices) => {
    if (status !== 'error' && status !== 'device-unpaired') {
      notified = null;
      return null;
    }
    if (pairedDevices <= 1 || status === notified) return null;
    notified = status;
    return status === 'device-unpaired' ? UNPAIRED_BODY : FAILED_BODY;
  };
}
