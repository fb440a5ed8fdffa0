// Exporting clips as plain text: copied to the clipboard, or saved as a ".txt" file through a download
// of the page (the desktop shell puts it in the Downloads folder under a free name). One export at a
// time; a failure leaves nothing on the clipboard or disk.
import { useCallback, useRef, useState } from 'react';
import { exportFileName } from './bulk-model.ts';

export type ExportTarget = 'copy' | 'file';

export interface ExportServices {
  /** The clips' plain texts joined, in the order of the ids. */
  plaintextOfMany(ids: readonly string[]): Promise<string>;
  copyText(text: string): Promise<void>;
  /** Hands a finished text to the page's download. */
  saveText(fileName: string, text: string): void;
  show(message: string): void;
}

/** Downloads a text as a file of the page; the object address is let go once the download has it. */
export function downloadText(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}

const failureText = (error: unknown, fallback: string): string => (error instanceof Error && error.message !== '' ? error.message : fallback);

export interface ClipExport {
  readonly exporting: boolean;
  /** Resolves true when the text reached the clipboard or the download. */
  exportClips(ids: readonly string[], target: ExportTarget, viewTitle: string): Promise<boolean>;
}

export function useClipExport(services: ExportServices): ClipExport {
  const [exporting, setExporting] = useState(false);
  const busy = useRef(false);
  const exportClips = useCallback(
    async (ids: readonly string[], target: ExportTarget, viewTitle: string): Promise<boolean> => {
      if (busy.current || ids.length === 0) return false;
      busy.current = true;
      setExporting(true);
      try {
        const text = await services.plaintextOfMany(ids);
        if (target === 'copy') {
          await services.copyText(text);
          services.show('Copied');
        } else {
          const name = exportFileName(viewTitle, new Date());
          services.saveText(name, text);
          services.show('Saved to Downloads');
        }
        return true;
      } catch (error) {
        services.show(failureText(error, target === 'copy' ? 'Could not copy the clips' : 'Could not save the text file'));
        return false;
      } finally {
        busy.current = false;
        setExporting(false);
      }
    },
    [services],
  );
  return { exporting, exportClips };
}
