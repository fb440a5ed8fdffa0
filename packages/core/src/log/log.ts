// The window's structured log: short dotted event names with small field objects, never clip
// content. Entries are redacted, kept in a ring of the newest 750 and printed to the console; inside
// the desktop shell errors also go to the back end's support log, and capture and trace events to its
// diagnostic log. Logging never fails its caller.
import { invoke, isDesktopShell } from '../transport/shell.ts';
import { classifyError, failureReason } from './categories.ts';
import type { ErrorCategory } from './categories.ts';
import { redactFields, redactForSupport } from './redact.ts';
import type { LogFields } from './redact.ts';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogEntry {
  /** ISO-8601 UTC with milliseconds. */
  readonly at: string;
  readonly level: LogLevel;
  readonly event: string;
  /** Present only when an error accompanied the entry. */
  readonly category?: ErrorCategory;
  /** Redacted; carries `errorCategory` when there is a category, and `errorReason` when the error names one. */
  readonly fields: Readonly<Record<string, unknown>>;
}

export type Logger = (level: LogLevel, event: string, fields?: LogFields, error?: unknown) => LogEntry;

export const LOG_RING_SIZE = 750;

/** Builds redacted entries and hands each to `sink`. */
export function makeLogger(sink: (entry: LogEntry) => void, clock: () => string = () => new Date().toISOString()): Logger {
  return (level, event, fields = {}, error) => {
    const category = error === undefined ? undefined : classifyError(error);
    const reason = error === undefined ? undefined : failureReason(error);
    const redacted = redactFields(fields);
    const because = reason === undefined ? {} : { errorReason: reason };
    const entry: LogEntry =
      category === undefined
        ? { at: clock(), level, event, fields: redacted }
        : { at: clock(), level, event, category, fields: { ...redacted, errorCategory: category, ...because } };
    sink(entry);
    return entry;
  };
}

const ring: LogEntry[] = [];

function keep(entry: LogEntry): void {
  ring.push(entry);
  if (ring.length > LOG_RING_SIZE) ring.splice(0, ring.length - LOG_RING_SIZE);
  const print = { error: console.error, warn: console.warn, info: console.info, debug: console.debug }[entry.level];
  print(`[vondo] ${entry.event}`, { at: entry.at, ...entry.fields });
}

const write = makeLogger(keep);

/** Sends without waiting; a failure is dropped. Only inside the shell. */
function forward(command: string, args: Record<string, unknown>): void {
  if (!isDesktopShell()) return;
  try {
    invoke(command, args).catch(() => undefined);
  } catch {
    // The shell's interface itself failed; logging carries on.
  }
}

export function logDebug(event: string, fields: LogFields = {}): void {
  write('debug', event, fields);
}

export function logInfo(event: string, fields: LogFields = {}): void {
  write('info', event, fields);
}

export function logWarn(event: string, fields: LogFields = {}, error?: unknown): void {
  write('warn', event, fields, error);
}

/** Also forwarded to the back end's support log. */
export function logError(event: string, fields: LogFields = {}, error?: unknown): void {
  const entry = write('error', event, fields, error);
  forward('record_support_line', { line: supportLine(entry) });
}

function toDiagnosticLog(event: string, fields: LogFields, error: unknown): void {
  const entry = write(error === undefined ? 'debug' : 'warn', event, fields, error);
  forward('log_capture_debug', { event: entry.event, fields: { at: entry.at, level: entry.level, ...entry.fields } });
}

/**
 * A window that failed to draw: an error entry (so in the support log too) that is also written to
 * the back end's diagnostic log, with the error's stack and the components it was raised in.
 */
export function logWindowError(error: unknown, componentStack?: string | null): void {
  const failure = error instanceof Error ? error : new Error(String(error));
  const fields: Record<string, unknown> = {
    surface: currentSurface(),
    errorName: failure.name,
    errorText: failure.message,
    stack: failure.stack ?? '',
    ...(typeof componentStack === 'string' && componentStack !== '' ? { componentStack } : {}),
  };
  const entry = write('error', 'window.error', fields, failure);
  forward('record_support_line', { line: supportLine(entry) });
  forward('log_capture_debug', { event: entry.event, fields: { at: entry.at, level: entry.level, ...entry.fields } });
}

/** A capture step: "warn" with an error, else "debug"; also written to the back end's diagnostic log. */
export function logCapture(event: string, fields: LogFields = {}, error?: unknown): void {
  toDiagnosticLog(event, fields, error);
}

/** A trace event of the sync manager; handled like a capture step. */
export function logTrace(event: string, fields: LogFields = {}, error?: unknown): void {
  toDiagnosticLog(event, fields, error);
}

/** `logCapture` of "capture." + name with the page time and surface; does nothing outside the shell. */
export function logCaptureEvent(name: string, fields: LogFields = {}, error?: unknown): void {
  if (!isDesktopShell()) return;
  const t = typeof performance === 'undefined' ? 0 : Math.round(performance.now());
  const errorName = error === undefined ? {} : { errorName: error instanceof Error ? error.name : typeof error };
  logCapture(`capture.${name}`, { t, surface: currentSurface(), ...fields, ...errorName }, error);
}

/** One entry point for every level. */
export function logEvent(level: LogLevel, event: string, fields: LogFields = {}, error?: unknown): void {
  if (level === 'error') logError(event, fields, error);
  else if (level === 'warn') logWarn(event, fields, error);
  else write(level, event, fields, error);
}

/** Copies of the ring's entries, oldest first; changing them does not change the ring. */
export function recentLogEntries(): LogEntry[] {
  return ring.map((entry) => ({ ...entry, fields: structuredClone(entry.fields) }));
}

/** The support-log line of an entry: identifiers removed as well, on one line. */
export function supportLine(entry: LogEntry): string {
  const parsed = Date.parse(entry.at);
  const time = Number.isNaN(parsed) ? 0 : Math.trunc(parsed);
  const event = entry.event.replace(/[\r\n]/g, '_');
  const head: Record<string, unknown> = { at: entry.at, level: entry.level };
  if (entry.category !== undefined) head.category = entry.category;
  const fields = { ...head, ...redactForSupport(entry.fields) };
  return `[vondo:ts ${time}] ${event} fields=${JSON.stringify(fields)}`;
}

/**
 * The label of this window for log fields and event origins: the page's `window` parameter when
 * present, else "strip" for strip.html, "toast" for toast.html and "main" for any other page;
 * "unknown" outside a window.
 */
export function currentSurface(): string {
  if (typeof window === 'undefined' || typeof window.location === 'undefined') return 'unknown';
  const param = new URLSearchParams(window.location.search).get('window');
  if (param !== null) return param;
  const file = window.location.pathname.split('/').pop() ?? '';
  if (file === 'strip.html') return 'strip';
  if (file === 'toast.html') return 'toast';
  return 'main';
}

export const surfaceLabel = currentSurface;
