// What the library asks of capture ingestion (the capture owner's queue of clipboard payloads) and of
// the launch-time duplicate pass. `CaptureQueue` and `libraryDedupe` implement them; the library holds
// stand-ins until they are handed in.

/** The capture owner's queue of clipboard payloads. */
export interface CaptureIngestion {
  enqueuePayload(payload: unknown): Promise<unknown>;
  runHudAction(action: string, clipId: string): Promise<void>;
  /** A content-free summary of a payload for the capture log. */
  payloadSummary(payload: unknown): Readonly<Record<string, unknown>>;
  /** The capture routine that explicit saves (a picture added in the window) call directly. */
  capture(input: unknown, thumbnails?: unknown): Promise<unknown>;
  /** Settles once the copies queued now are written, or after `boundMs` whatever is left. */
  finishBeforeQuit(boundMs: number): Promise<void>;
}

/** The capture log: "capture." and the step's name, with content-free fields. */
export type CaptureLog = (name: string, fields?: Readonly<Record<string, unknown>>, error?: unknown) => void;

/** The launch-time duplicate pass. */
export interface DuplicatePass {
  dedupeLibrary(): Promise<void>;
}
