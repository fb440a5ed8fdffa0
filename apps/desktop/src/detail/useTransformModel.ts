// The detail's transform model: its status, size and id, and its download as it runs; a download that
// fails is told through `onError`.
import { useState } from 'react';
import type { Dispatch, SetStateAction } from 'react';
import type { TransformBackendStatus } from '@vondo/core/ai/transform-prompts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';
import { modelErrorMessage } from './detail-text.ts';
import type { DetailServices } from './services.tsx';

export interface DownloadView {
  readonly received: number;
  readonly total: number;
  readonly verifying: boolean;
}

export interface TransformModelView {
  /** Null until the back end answered. */
  readonly status: TransformBackendStatus | null;
  readonly modelBytes: number;
  readonly modelId: string | null;
  /** False while the release list pins no digest for the model: no download can succeed. */
  readonly downloadable: boolean;
  readonly download: DownloadView | null;
  readonly setDownload: Dispatch<SetStateAction<DownloadView | null>>;
}

export function useTransformModel(backend: DetailServices['transforms'], onError: (message: string) => void): TransformModelView {
  const [status, setStatus] = useState<TransformBackendStatus | null>(null);
  const [modelBytes, setModelBytes] = useState(0);
  const [modelId, setModelId] = useState<string | null>(null);
  const [downloadable, setDownloadable] = useState(true);
  const [download, setDownload] = useState<DownloadView | null>(null);
  useAsyncEffect((live) => {
    backend
      .status()
      .catch((): TransformBackendStatus => 'unsupported')
      .then((found) => {
        if (live()) setStatus(found);
      })
      .catch(() => undefined);
    backend
      .modelBytes()
      .then((bytes) => {
        if (live()) setModelBytes(bytes);
      })
      .catch(() => undefined);
    backend
      .model()
      .then((id) => {
        if (live()) setModelId(id);
      })
      .catch(() => undefined);
    void backend
      .downloadable?.()
      .then((pinned) => {
        if (live()) setDownloadable(pinned);
      })
      .catch(() => undefined);
    let stop: (() => void) | undefined;
    backend
      .subscribeDownload((event) => {
        if (!live()) return;
        if (event.phase === 'progress') setDownload({ received: event.received, total: event.total, verifying: false });
        else if (event.phase === 'verifying') setDownload((current) => ({ received: current?.received ?? 0, total: current?.total ?? 0, verifying: true }));
        else if (event.phase === 'done') {
          setDownload(null);
          setStatus('ready');
        } else if (event.phase === 'cancelled') {
          setDownload(null);
        } else {
          setDownload(null);
          onError(modelErrorMessage(new Error(event.message)));
        }
      })
      .then((unsubscribe) => {
        if (live()) stop = unsubscribe;
        else unsubscribe();
      })
      .catch(() => undefined);
    return () => stop?.();
  }, [backend, onError]);
  return { status, modelBytes, modelId, downloadable, download, setDownload };
}
