// The local model the ask panel runs on: whether it can run, and its id for the clips it saves.
import { useState } from 'react';
import type { TransformBackendStatus } from '@vondo/core/ai/transform-prompts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';
import type { AskServices } from './AskPanel.tsx';

export function useAskModel(services: Pick<AskServices, 'status' | 'model'>): { status: TransformBackendStatus | null; modelId: string | null } {
  const [status, setStatus] = useState<TransformBackendStatus | null>(null);
  const [modelId, setModelId] = useState<string | null>(null);
  useAsyncEffect(
    (live) => {
      services.status().then(
        (found) => live() && setStatus(found),
        () => live() && setStatus('unsupported'),
      );
      services.model().then(
        (id) => live() && setModelId(id),
        () => live() && setModelId(null),
      );
    },
    [services],
  );
  return { status, modelId };
}
