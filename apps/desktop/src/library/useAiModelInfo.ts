// Whether the on-device models are available, as the page's capability cache answers (the On-device AI
// panel resets that cache on each refresh, so a model installed meanwhile shows at the next question).
import { useEffect, useState } from 'react';
import { aiCapabilities } from '@vondo/core/enrichment/ai-layer';

export interface AiModelInfo {
  readonly embeddings: boolean;
  readonly classification: boolean;
  readonly ocr: boolean;
  readonly translation: boolean;
}

/** The availability of the on-device models; all false outside the desktop shell or after a failed question. */
export async function askAiModelInfo(): Promise<AiModelInfo> {
  const info = await aiCapabilities();
  return { embeddings: info.embeddings, classification: info.classification, ocr: info.ocr, translation: info.translation };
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
