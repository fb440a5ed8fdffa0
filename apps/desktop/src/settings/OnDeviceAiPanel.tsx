// The last panel of the "On-device AI" settings tab: whether search by meaning works and why not,
// which clips wait for AI work or failed, and the models on disk (support models, the transform
// model, storage and checksums). It reads everything through the front end's facades, handed in as
// `services`, and never calls the back end itself.
import { useCallback, useMemo, useState, useSyncExternalStore } from 'react';
import { aiCapabilities, resetAiCapabilities } from '@vondo/core/enrichment/ai-layer';
import type { AiModelInfo } from '@vondo/core/enrichment/ai-layer';
import { MODELS_UNPINNED, OCR_LANGUAGES, SUPPORT_MODEL_BYTES, SUPPORT_MODEL_RELEASE, friendlyModelError, supportModelInstaller } from '@vondo/core/ai/support-models';
import type { ModelGroup, SupportModelInstaller } from '@vondo/core/ai/support-models';
import { transformModel } from '@vondo/core/ai/transform-backend';
import type { TransformModelFrontEnd } from '@vondo/core/ai/transform-backend';
import type { AiJob } from '@vondo/core/library/ai-jobs';
import type { AiJobQueue, SemanticIndexManager } from '@vondo/core/library/contracts';
import type { SemanticIndexSnapshot } from '@vondo/core/library/semantic-index';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { Button } from '../ui/Button.tsx';
import { CardGroup, SectionLabel, StatusBanner, StatusDot } from '../ui/Rows.tsx';
import {
  STATUS_ACTION_LABELS,
  lastUsedText,
  modelSizeText,
  receivedSizeText,
  recommendedTransformTier,
  statusAction,
  statusCard,
} from './on-device-ai-text.ts';
import { Bar, Details, ModelCard, ModelQuestion, Note, onDiskText } from './ai-panel-parts.tsx';
import type { Confirming, Kind } from './ai-panel-parts.tsx';
import { useModelInventory } from './useModelInventory.ts';

type TransformFacade = Pick<
  TransformModelFrontEnd,
  | 'localTransformStatus'
  | 'listTransformModels'
  | 'transformModelBytes'
  | 'transformHardwareProfile'
  | 'startTransformModelDownload'
  | 'cancelTransformModelDownload'
  | 'selectTransformModel'
  | 'verifyTransformModel'
  | 'subscribeTransformModelDownload'
>;

export interface OnDeviceAiServices {
  readonly installer: SupportModelInstaller;
  readonly transform: TransformFacade;
  readonly capabilities: () => Promise<AiModelInfo>;
  readonly resetCapabilities: () => void;
  readonly index: SemanticIndexManager;
  readonly jobs: Pick<AiJobQueue, 'subscribe' | 'getSnapshot' | 'retry'>;
  readonly settings: () => SettingsDocument;
}

/** The window's own facades over a library repository. */
export function windowAiServices(repo: { readonly semanticIndex: SemanticIndexManager; readonly aiJobs: AiJobQueue; readonly settings: { snapshot(): SettingsDocument } }): OnDeviceAiServices {
  return {
    installer: supportModelInstaller,
    transform: transformModel(),
    capabilities: aiCapabilities,
    resetCapabilities: resetAiCapabilities,
    index: repo.semanticIndex,
    jobs: repo.aiJobs,
    settings: () => repo.settings.snapshot(),
  };
}

const GROUPS: Readonly<Record<Kind, readonly ModelGroup[]>> = { support: ['embeddings', 'ocr'], llm: ['llm'] };

export function OnDeviceAiPanel({ services }: { services: OnDeviceAiServices }) {
  const { installer, transform, index, jobs } = services;
  const indexState = useSyncExternalStore(
    useCallback((listener: () => void) => index.subscribe(listener), [index]),
    () => index.getSnapshot() as SemanticIndexSnapshot,
  );
  const jobList = useSyncExternalStore(
    useCallback((listener: () => void) => jobs.subscribe(listener), [jobs]),
    () => jobs.getSnapshot() as readonly AiJob[],
  );
  const settings = services.settings();

  const [busy, setBusy] = useState<'install' | 'verify' | undefined>();
  const [installProgress, setInstallProgress] = useState<{ label: string; progress: number } | undefined>();
  const [verification, setVerification] = useState<{ tone: 'ok' | 'bad'; message: string } | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [confirming, setConfirming] = useState<Confirming | undefined>();
  const inventory = useModelInventory(services, setError);
  const { usage, install, rollbacks, capabilities, transformStatus, models, transformBytes, hardware, download, setDownload, refresh, mounted } = inventory;

  const total = usage.groups.embeddings + usage.groups.ocr + usage.groups.llm;
  const supportInstalled = usage.groups.embeddings > 0;
  const updateAvailable = supportInstalled && install?.installedRelease !== SUPPORT_MODEL_RELEASE;
  // A build whose release list pins no digests offers no download that must fail (nor a re-download,
  // which would set the installed copy aside first).
  const downloadable = install?.downloadable !== false;
  const unpinned = !supportInstalled && !downloadable;
  const supportRollback = rollbacks.embeddings && rollbacks.ocr;
  const transformReady = transformStatus === 'ready';
  const selected = models.models.find((model) => model.id === models.selected);
  const tier = recommendedTransformTier(hardware);
  const semanticOn = settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled;
  const card = statusCard({ index: indexState, semanticOn, supportInstalled });
  const action = statusAction(indexState, supportInstalled);

  const fail = (reason: unknown) => {
    if (mounted.current) setError(friendlyModelError(reason));
  };

  const installSupport = async () => {
    setError(undefined);
    setBusy('install');
    try {
      await installer.ensure((report) => setInstallProgress({ label: report.label, progress: report.progress }));
      await refresh();
      void index.backfill({ force: true }).catch(() => undefined);
    } catch (reason) {
      fail(reason);
    } finally {
      setBusy(undefined);
      setInstallProgress(undefined);
    }
  };

  const verify = async () => {
    setError(undefined);
    setBusy('verify');
    setVerification(undefined);
    try {
      const support = await installer.verify();
      const model = await transform.verifyTransformModel();
      const checked = [...support, ...(model !== null && model.present ? [model] : [])];
      const failed = checked.filter((entry) => !entry.ok);
      setVerification(
        failed.length === 0
          ? { tone: 'ok', message: `All ${checked.length} installed files match their checksums.` }
          : {
              tone: 'bad',
              message: `${failed.length} of ${checked.length} files failed: ${failed.map((entry) => entry.relativePath).join(', ')}. Delete and re-download.`,
            },
      );
    } catch (reason) {
      fail(reason);
    } finally {
      setBusy(undefined);
    }
  };

  const startTransformDownload = async () => {
    setError(undefined);
    setDownload({ received: 0, total: transformBytes, verifying: false });
    try {
      await transform.startTransformModelDownload();
    } catch (reason) {
      setDownload(undefined);
      fail(reason);
    }
  };

  const remove = async (kind: Kind) => {
    setConfirming(undefined);
    setVerification(undefined);
    try {
      for (const group of GROUPS[kind]) await installer.remove(group);
      await refresh();
    } catch (reason) {
      fail(reason);
    }
  };

  const redownload = async (kind: Kind) => {
    setConfirming(undefined);
    try {
      for (const group of GROUPS[kind]) await installer.backup(group);
    } catch (reason) {
      fail(reason);
      return;
    }
    if (kind === 'support') await installSupport();
    else await startTransformDownload();
  };

  const rollback = async (kind: Kind) => {
    setConfirming(undefined);
    setError(undefined);
    try {
      for (const group of GROUPS[kind]) await installer.rollback(group);
      if (kind === 'support') {
        await index.invalidate();
        void index.backfill().catch(() => undefined);
      }
      await refresh();
    } catch (reason) {
      fail(reason);
    }
  };

  const choose = async (id: string) => {
    setError(undefined);
    try {
      await transform.selectTransformModel(id);
      await refresh();
    } catch (reason) {
      fail(reason);
    }
  };

  const runStatusAction = () => {
    if (action === 'pause') index.cancel();
    else if (action === 'rebuild') void index.reindex();
    else if (action === 'resume' || action === 'retry') void index.resume();
    else if (action === 'index-now') void index.backfill();
  };

  const ocrText = OCR_LANGUAGES.map((language) => `${language.label} (${language.scripts.join(', ')})`).join(' · ');
  const installedRelease = install?.installedRelease ?? 'legacy/unversioned';
  const downloading = download !== undefined;
  const showTransform = settings.aiTransformsEnabled || transformReady || downloading;
  const gpuNames = (hardware?.gpus ?? []).map((gpu) => gpu.name);
  const hardwareLine =
    gpuNames.length > 0
      ? `${gpuNames.join(', ')} detected · ${hardware?.accelerationAvailable === true ? `${hardware.backend} acceleration available` : 'this build runs transforms on CPU'}`
      : `CPU recommendation${hardware !== undefined && hardware.memoryBytes > 0 ? ` · ${modelSizeText(hardware.memoryBytes)} system memory` : ''}`;
  const downloadLabel =
    download === undefined
      ? ''
      : download.verifying
        ? 'Verifying checksum…'
        : download.received > 0
          ? `Downloading ${receivedSizeText(download.received)} of ${modelSizeText(download.total)} · ${Math.round((download.total === 0 ? 0 : download.received / download.total) * 100)}%`
          : `Connecting · ${modelSizeText(download.total)}`;

  const jobRows = useMemo(() => jobList, [jobList]);

  return (
    <div className="on-device-ai-panel">
      <SectionLabel>Status</SectionLabel>
      <StatusBanner
        tone={card.tone}
        title={card.title}
        detail={card.detail}
        action={
          action === undefined ? undefined : (
            <Button variant={action === 'pause' ? 'secondary' : 'primary'} onClick={runStatusAction}>
              {STATUS_ACTION_LABELS[action]}
            </Button>
          )
        }
      />
      {(indexState.phase === 'indexing' || indexState.phase === 'paused') && indexState.indexable > 0 ? (
        <Bar
          fraction={indexState.indexed / indexState.indexable}
          label={`${Math.round(Math.min(1, indexState.indexed / indexState.indexable) * 100)}% of your library`}
        />
      ) : null}

      <SectionLabel>Background work</SectionLabel>
      <CardGroup>
        <div className="settings-row">
          <span className="settings-row-text">
            <span className="settings-row-label">
              {jobRows.length > 0 ? `${jobRows.length} clip${jobRows.length === 1 ? '' : 's'} waiting or failed` : 'Queue is clear'}
            </span>
            <span className="settings-row-detail">
              {jobRows.length > 0 ? 'Work stays local. Failures keep only a safe category, never error text.' : 'New clips appear here while OCR and labels are prepared'}
            </span>
          </span>
        </div>
        {jobRows.map((job) => (
          <div key={job.clipId} className="settings-row ai-job-row" data-state={job.state}>
            <StatusDot color={job.state === 'failed' ? 'var(--danger)' : 'var(--warn)'} />
            <code className="ai-job-id">{job.clipId.slice(0, 8)}</code>
            <span className="settings-row-text ai-job-state">
              {job.state}
              {job.failure === undefined ? '' : ` · ${job.failure}`}
            </span>
            {job.state === 'failed' ? (
              <Button variant="ghost" onClick={() => void jobs.retry(job.clipId)}>
                Retry
              </Button>
            ) : null}
          </div>
        ))}
      </CardGroup>

      <SectionLabel>Models</SectionLabel>
      <ModelCard
        title="Search & image text models"
        tag={updateAvailable ? 'Update available' : supportInstalled ? `Installed · ${modelSizeText(usage.groups.embeddings + usage.groups.ocr)}` : 'Not installed'}
        tagTone={updateAvailable ? 'warning' : supportInstalled ? 'ok' : 'muted'}
        detail={
          supportInstalled
            ? 'Powers semantic search, labels and text in images'
            : capabilities.ocr
              ? 'Until these are installed, search is keyword-only; text in images is read with the OCR data installed on this system'
              : 'Until these are installed, search is keyword-only and images are not read'
        }
        action={
          supportInstalled ? (
            <Button variant="danger" onClick={() => setConfirming({ action: 'delete', kind: 'support' })}>
              Delete
            </Button>
          ) : unpinned ? null : (
            <Button variant="primary" disabled={busy === 'install'} onClick={() => void installSupport()}>
              {busy === 'install' ? 'Installing…' : `Download · ${modelSizeText(SUPPORT_MODEL_BYTES)}`}
            </Button>
          )
        }
      >
        {unpinned ? (
          <p className="ai-note" role="status">
            {MODELS_UNPINNED}
          </p>
        ) : null}
        {installProgress === undefined ? null : <Bar fraction={installProgress.progress} label={installProgress.label} />}
        {supportInstalled && !capabilities.ocr ? <Note tone="bad">OCR models are incomplete. Images are not being read. Delete and re-download.</Note> : null}
        {supportInstalled ? (
          <div className="ai-model-actions">
            {updateAvailable && downloadable ? (
              <Button variant="primary" onClick={() => setConfirming({ action: 'redownload', kind: 'support' })}>
                Update model
              </Button>
            ) : null}
            {downloadable ? <Button onClick={() => setConfirming({ action: 'redownload', kind: 'support' })}>Re-download</Button> : null}
            <Button disabled={!supportRollback} onClick={() => setConfirming({ action: 'rollback', kind: 'support' })}>
              Rollback
            </Button>
          </div>
        ) : null}
        <Details
          rows={[
            ['Embeddings', 'MiniLM L6 v2 · 384 dimensions · revision 751bff37 · Apache-2.0'],
            ['OCR', `Tesseract detection + recognition · Apache-2.0 · ${ocrText}`],
            ['Release', updateAvailable ? `${installedRelease} installed · ${SUPPORT_MODEL_RELEASE} available` : `${installedRelease} · up to date`],
            [
              'Last used',
              `Embeddings ${lastUsedText(capabilities.embeddingLastUse as number | null | undefined)} · OCR ${lastUsedText(capabilities.ocrLastUse as number | null | undefined)}`,
            ],
            ['Location', supportInstalled ? usage.root || 'the app model directory' : undefined],
          ]}
        />
      </ModelCard>

      {showTransform ? (
        <ModelCard
          title="Vondo local transform model"
          tag={transformReady ? `Installed · ${modelSizeText(selected?.bytes ?? usage.groups.llm)}` : downloading ? 'Downloading' : 'Optional'}
          tagTone={transformReady ? 'ok' : downloading ? 'warning' : 'muted'}
          detail={transformReady ? 'Runs AI transforms locally and privately on this device' : 'The transform menu stays disabled until this is installed'}
          action={
            transformReady ? (
              <Button variant="danger" onClick={() => setConfirming({ action: 'delete', kind: 'llm' })}>
                Delete
              </Button>
            ) : downloading ? (
              <Button disabled={download.verifying} onClick={() => void transform.cancelTransformModelDownload().catch(fail)}>
                Cancel
              </Button>
            ) : selected?.downloadable === false ? null : (
              <Button variant="primary" onClick={() => void startTransformDownload()}>
                {transformBytes > 0 ? `Download · ${modelSizeText(transformBytes)}` : 'Download'}
              </Button>
            )
          }
        >
          {!transformReady && !downloading && selected?.downloadable === false ? (
            <p className="ai-note" role="status">
              {MODELS_UNPINNED}
            </p>
          ) : null}
          {models.models.length > 0 ? (
            <>
              <div className="ai-hardware">{hardwareLine}</div>
              <div role="radiogroup" aria-label="Local transform model" className="ai-tiers">
                {models.models.map((model) => (
                  <button
                    key={model.id}
                    type="button"
                    role="radio"
                    aria-checked={model.id === models.selected}
                    className="ai-tier"
                    disabled={downloading}
                    onClick={() => void choose(model.id)}
                  >
                    <span className="ai-tier-label">
                      {model.label}
                      {model.id === tier ? <span className="ai-tag" data-tone="ok">Best fit</span> : null}
                    </span>
                    <span className="ai-tier-detail">
                      {modelSizeText(model.bytes)} · {model.installed ? 'installed' : model.parameters}
                    </span>
                  </button>
                ))}
              </div>
              {selected === undefined ? null : (
                <div className="ai-model-detail">
                  {selected.detail} · about {modelSizeText(selected.estimatedRamBytes)} RAM · {selected.license}
                </div>
              )}
            </>
          ) : null}
          {download === undefined ? null : <Bar fraction={download.total === 0 ? 0 : download.received / download.total} label={downloadLabel} />}
          {transformReady ? (
            <div className="ai-model-actions">
              <Button onClick={() => setConfirming({ action: 'redownload', kind: 'llm' })}>Re-download</Button>
              <Button disabled={!rollbacks.llm} onClick={() => setConfirming({ action: 'rollback', kind: 'llm' })}>
                Rollback
              </Button>
            </div>
          ) : null}
          <Details rows={[['Model', selected === undefined ? undefined : `${selected.parameters} · pinned GGUF · ${selected.license} · multilingual`]]} />
        </ModelCard>
      ) : null}

      <ModelCard
        title="Storage"
        {...(total > 0 ? { tag: modelSizeText(total) } : {})}
        tagTone="muted"
        detail="Every model runs on this device. Nothing you copy is ever sent anywhere."
        action={
          <Button disabled={busy === 'verify' || total === 0} onClick={() => void verify()}>
            {busy === 'verify' ? 'Verifying…' : 'Re-verify'}
          </Button>
        }
      >
        {verification === undefined ? null : <Note tone={verification.tone}>{verification.message}</Note>}
        {error === undefined ? null : <Note tone="bad">{error}</Note>}
        <Details
          rows={[
            ['On disk', onDiskText(usage)],
            ['Location', usage.root || undefined],
          ]}
        />
      </ModelCard>

      {confirming === undefined ? null : (
        <ModelQuestion
          confirming={confirming}
          onCancel={() => setConfirming(undefined)}
          onConfirm={() => void (confirming.action === 'delete' ? remove(confirming.kind) : confirming.action === 'redownload' ? redownload(confirming.kind) : rollback(confirming.kind))}
        />
      )}
    </div>
  );
}
