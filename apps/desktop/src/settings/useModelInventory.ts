// What the on-device AI panel knows of the models: disk use, the support models' install and
// rollbacks, the capabilities, the transform model's list, size, status and download, and the
// hardware; read on opening and again on request, with the transform download followed as it runs.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Dispatch, RefObject, SetStateAction } from 'react';
import { defaultAiCapabilities } from '@vondo/core/enrichment/ai-layer';
import type { AiModelInfo } from '@vondo/core/enrichment/ai-layer';
import type { DiskUsage, ModelGroup, SupportModelStatus } from '@vondo/core/ai/support-models';
import type { HardwareProfile, TransformModelList } from '@vondo/core/ai/transform-backend';
import { DOWNLOAD_POLL_MS } from '@vondo/core/ai/model-download';
import type { OnDeviceAiServices } from './OnDeviceAiPanel.tsx';

const NO_USAGE: DiskUsage = { root: '', groups: { embeddings: 0, ocr: 0, llm: 0 } };
const NO_ROLLBACK: Readonly<Record<ModelGroup, boolean>> = { embeddings: false, ocr: false, llm: false };
const NO_LIST: TransformModelList = { selected: 'balanced', models: [], downloadStatus: { active: false, received: 0, total: 0, verifying: false } };

export interface Progress {
  readonly received: number;
  readonly total: number;
  readonly verifying: boolean;
}

const fallBack = <T,>(work: () => Promise<T>, value: T): Promise<T> => work().catch(() => value);

export interface ModelInventory {
  readonly usage: DiskUsage;
  readonly install: SupportModelStatus | undefined;
  readonly rollbacks: Readonly<Record<ModelGroup, boolean>>;
  readonly capabilities: AiModelInfo;
  readonly transformStatus: string | undefined;
  readonly models: TransformModelList;
  readonly transformBytes: number;
  readonly hardware: HardwareProfile | undefined;
  /** The transform model's download while it runs. */
  readonly download: Progress | undefined;
  readonly setDownload: Dispatch<SetStateAction<Progress | undefined>>;
  /** Reads everything again. */
  readonly refresh: () => Promise<void>;
  /** False once the panel is gone: late answers are dropped. */
  readonly mounted: RefObject<boolean>;
}

/** `onError` hears a download that failed. */
export function useModelInventory(services: OnDeviceAiServices, onError: (message: string) => void): ModelInventory {
  const { installer, transform, index } = services;
  const [usage, setUsage] = useState<DiskUsage>(NO_USAGE);
  const [install, setInstall] = useState<SupportModelStatus | undefined>();
  const [rollbacks, setRollbacks] = useState<Readonly<Record<ModelGroup, boolean>>>(NO_ROLLBACK);
  const [capabilities, setCapabilities] = useState<AiModelInfo>(defaultAiCapabilities);
  const [transformStatus, setTransformStatus] = useState<string | undefined>();
  const [models, setModels] = useState<TransformModelList>(NO_LIST);
  const [transformBytes, setTransformBytes] = useState(0);
  const [hardware, setHardware] = useState<HardwareProfile | undefined>();
  const [download, setDownload] = useState<Progress | undefined>();
  const mounted = useRef(true);
  const errorRef = useRef(onError);
  useEffect(() => {
    errorRef.current = onError;
  }, [onError]);

  const refresh = useCallback(async () => {
    const [nextUsage, nextInstall, nextRollbacks, nextStatus, nextModels, nextBytes] = await Promise.all([
      fallBack(() => installer.diskUsage(), NO_USAGE),
      fallBack<SupportModelStatus | undefined>(() => installer.status(), undefined),
      fallBack(() => installer.rollbackStatus(), NO_ROLLBACK),
      fallBack<string | undefined>(async () => String(await transform.localTransformStatus()), undefined),
      fallBack(() => transform.listTransformModels(), NO_LIST),
      fallBack(() => transform.transformModelBytes(), 0),
    ]);
    services.resetCapabilities();
    const nextCapabilities = await fallBack(() => services.capabilities(), defaultAiCapabilities);
    if (!mounted.current) return;
    setUsage(nextUsage);
    setInstall(nextInstall);
    setRollbacks(nextRollbacks);
    setTransformStatus(nextStatus);
    setModels(nextModels);
    setTransformBytes(nextBytes);
    setCapabilities(nextCapabilities);
    await index.refresh().catch(() => undefined);
  }, [installer, transform, services, index]);

  // On opening: the first refresh and the hardware profile; then the transform download's poll and phases.
  useEffect(() => {
    mounted.current = true;
    void refresh();
    void fallBack<HardwareProfile | undefined>(() => transform.transformHardwareProfile(), undefined).then((profile) => {
      if (mounted.current) setHardware(profile);
    });
    let seen = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      const list = await fallBack<TransformModelList | undefined>(() => transform.listTransformModels(), undefined);
      if (!mounted.current) return;
      if (list !== undefined) {
        setModels(list);
        const selected = list.models.find((model) => model.id === list.selected);
        if (list.downloadStatus.active) {
          seen = true;
          setDownload({ received: list.downloadStatus.received, total: list.downloadStatus.total, verifying: list.downloadStatus.verifying });
        } else {
          if (seen || selected?.installed === true) setDownload(undefined);
          if (selected?.installed === true) setTransformStatus('ready');
        }
      }
      timer = setTimeout(() => void poll(), DOWNLOAD_POLL_MS);
    };
    timer = setTimeout(() => void poll(), DOWNLOAD_POLL_MS);
    let unsubscribe: (() => void) | undefined;
    void transform
      .subscribeTransformModelDownload((event) => {
        if (!mounted.current) return;
        if (event.phase === 'progress') setDownload((shown) => ({ received: event.received, total: event.total, verifying: shown?.verifying ?? false }));
        else if (event.phase === 'verifying') setDownload((shown) => ({ received: shown?.received ?? 0, total: shown?.total ?? 0, verifying: true }));
        else if (event.phase === 'done') {
          setDownload(undefined);
          void refresh();
        } else if (event.phase === 'cancelled') setDownload(undefined);
        else {
          setDownload(undefined);
          errorRef.current(event.message);
        }
      })
      .then(
        (stop) => {
          if (mounted.current) unsubscribe = stop;
          else stop();
        },
        () => undefined,
      );
    return () => {
      mounted.current = false;
      if (timer !== undefined) clearTimeout(timer);
      unsubscribe?.();
    };
  }, [refresh, transform]);

  return { usage, install, rollbacks, capabilities, transformStatus, models, transformBytes, hardware, download, setDownload, refresh, mounted };
}
