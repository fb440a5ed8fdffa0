// What the clip detail panel asks of the library, the platform and the local model, as one object:
// the window's own (over its library repository and the desktop shell), or another in tests and the
// page previews.
import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { ClipRevision } from '@vondo/core/storage/types';
import type { PictureBytes } from '@vondo/core/pictures/contract';
import type { BlobRef } from '@vondo/core/records/types';
import type { TransformBackend } from '@vondo/core/ai/transform-backend';
import type { DownloadListener } from '@vondo/core/ai/model-download';
import type { CodeRunResult } from '@vondo/core/actions/open';
import type { SettingsDocument } from '@vondo/core/settings/document';
import type { FileInspection } from '@vondo/core/platform/file-inspection';

export type { FileInspection } from '@vondo/core/platform/file-inspection';

export interface DetailServices {
  // Library reads
  /** The clip's whole text (a list may hold only the start of a long one). */
  plaintextOf(id: string): Promise<string>;
  imageBytes(id: string): Promise<PictureBytes | null>;
  imageFailureReason(id: string): Promise<string | null>;
  thumbnail(id: string): Promise<string | null>;
  blobImageUrl(ref: BlobRef): Promise<string | null>;
  provenanceSources(item: Pick<ClipItem, 'generatedFrom'>): { present: ClipItem[]; missing: number };
  provenanceDerived(id: string): ClipItem[];
  listRevisions(id: string): Promise<ClipRevision[]>;
  hasLikelySynced(id: string): boolean;
  settings(): Pick<SettingsDocument, 'aiTransformsEnabled' | 'savedPrompts'>;
  subscribeSettings(listener: () => void): () => void;

  // Library changes
  setClipLanguage(id: string, language: string | undefined): Promise<void>;
  relinkFile(id: string, path: string): Promise<void>;
  setExpiry(id: string, expiresAt: string | undefined): Promise<void>;
  setLocalOnly(id: string, on: boolean): Promise<void>;
  setConcealed(id: string, concealed: boolean): Promise<void>;
  editClip(id: string, changes: { title: string; body: string }): Promise<void>;
  createTransformedClip(sourceId: string, text: string, label: string): Promise<string>;
  createGeneratedClip(text: string, sourceIds: readonly string[], operation: string, model: string): Promise<string>;
  restoreRevision(id: string, revisionId: string): Promise<void>;
  refreshLinkPreview(id: string): Promise<void>;
  removeLinkPreview(id: string): Promise<void>;
  blockPreviewDomain(id: string, domain: string): Promise<void>;
  updateSetting(key: string, value: unknown): Promise<void>;
  updateSnippetSettings(id: string, snippet: Readonly<Record<string, unknown>>): Promise<void>;
  createCollection(name: string): Promise<string>;
  setClipCollection(id: string, collectionId: string, present: boolean): Promise<void>;

  // What the on-device AI found
  /** Whether the models here translate (translations are shown only then). */
  translationAvailable(): Promise<boolean>;
  recordAiFeedback(id: string, feedback: 'wrong-type' | 'bad-ocr'): Promise<void>;
  correctAiData(id: string, correction: { labels?: readonly string[]; ocrText?: string }): Promise<void>;
  rerunAi(id: string): Promise<void>;
  removeAiData(id: string): Promise<void>;

  // Platform
  authenticateSensitive(): Promise<boolean>;
  /** Why the system cannot be asked to confirm the user (its permission file is missing), or null. */
  sensitiveAuthUnavailable(): Promise<string | null>;
  inspectFile(path: string): Promise<FileInspection>;
  revealFile(path: string): Promise<unknown>;
  /**
   * Opens the file with its application: true, false when it could not, or "needsConfirmation" for a
   * program or a launcher, which opens only when asked again with `confirmed`.
   */
  openFile(path: string, options?: { readonly confirmed?: boolean }): Promise<unknown>;
  openAddress(address: string): Promise<void>;
  copyText(text: string): Promise<void>;
  /** The application the user was last in, for a snippet's app list; null when it cannot be told. */
  targetApp(): Promise<string | null>;
  runCode(code: string, language: string): Promise<CodeRunResult>;

  // Local model
  readonly transforms: TransformBackend & {
    modelBytes(): Promise<number>;
    /** Whether this build's release list pins the chosen model, so that it can be downloaded (absent: it does). */
    downloadable?(): Promise<boolean>;
    startDownload(): Promise<void>;
    cancelDownload(): Promise<void>;
    subscribeDownload(listener: DownloadListener): Promise<() => void>;
  };
}

const DetailContext = createContext<DetailServices | null>(null);

export function DetailServicesProvider({ services, children }: { services: DetailServices; children?: ReactNode }) {
  return <DetailContext.Provider value={services}>{children}</DetailContext.Provider>;
}

export function useDetailServices(): DetailServices {
  const services = useContext(DetailContext);
  if (services === null) throw new Error('The clip detail needs its services.');
  return services;
}
