// The notices of a device removal at the bottom right of the settings screen: its progress while the
// sync key rotates, then its failure until the next removal or until the screen closes.
import { useDeviceRemoval } from './useDeviceRemoval.ts';

export function DeviceRemovalNotices() {
  const removal = useDeviceRemoval();
  const { progress, error } = removal;
  if (progress === null && error === null) return null;
  return (
    <div className="device-notices">
      {progress === null ? null : (
        <div className="device-notice" role="status">
          {`Securing devices: ${progress.phase} (${progress.completed}/${progress.total})`}
        </div>
      )}
      {error === null ? null : (
        <div className="device-notice device-notice-danger" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
