// Whether the on-device models are available, asked once per view.
import { useEffect, useState } from 'react';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';

export interface AiModelInfo {
  readonly embeddings: boolean;
  readonly classification: boolean;
  readonly ocr: boolean;
  readonly translation: boolean;
}

const NONE: AiModelInfo = { embeddings: false, classification: false, ocr: false, translation: false };

let remembered: AiModelInfo | undefined;

/**
 * The availability of the on-device models (`ai_model_info`); remembered after the first answer.
 * Outside the desktop shell, and after a failed question (which is not remembered), all false.
 */
export async function askAiModelInfo(): Promise<AiModelInfo> {
  if (remembered !== undefined) return remembered;
  if (!isDesktopShell()) return NONE;
  try {
    const reply = (await invoke('ai_model_info', {})) as Partial<Record<keyof AiModelInfo, unknown>> | null;
    remembered = {
      embeddings: reply?.embeddings === true,
      classification: reply?.classification === true,
      ocr: reply?.ocr === true,
      translation: reply?.translation === true,
    };
    return remembered;
  } catch {
    return NONE;
  }
}

/** Null until the answer arrives; the answer is dropped when the view has gone. */
export function useAiModelInfo(ask: () => Promise<AiModelInfo> = askAiModelInfo): AiModelInfo | null {
  const [info, setInfo] = useState<AiModelInfo | null>(null);
  useEffect(() => {
    let mounted = true;
    ask()
      .then((answer) => {
        if (mounted) setInfo(answer);
      })
      .catch(() => undefined);
    return () => {
      mounted = false;
    };
  }, [ask]);
  return info;
}
