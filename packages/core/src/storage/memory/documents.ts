// The document role of `MemoryStorage`: every document is copied in and out, as the database's JSON
// column would; settings changes merge as the database's `json_patch` merges them.

import { AI_FEEDBACK_KEEP } from '../types.ts';
import type { AiFeedbackEntry, DocumentStore, StoredSettings } from '../types.ts';
import { copy, isPlainObject } from './tables.ts';
import type { MemoryTables } from './tables.ts';

/** JSON merge patch (RFC 7396), as the database's `json_patch` applies it. */
function mergePatch(target: unknown, patch: unknown): unknown {
  if (!isPlainObject(patch)) return patch;
  const result: Record<string, unknown> = isPlainObject(target) ? { ...target } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete result[key];
    else result[key] = mergePatch(result[key], value);
  }
  return result;
}

export class MemoryDocumentStore implements DocumentStore {
  readonly #t: MemoryTables;

  constructor(tables: MemoryTables) {
    this.#t = tables;
  }

  async getSettings(): Promise<StoredSettings | null> {
    return copy(this.#t.settings);
  }

  async saveSettings(document: StoredSettings): Promise<void> {
    this.#t.settings = copy(document);
  }

  async mergeSettings(changes: StoredSettings, base: StoredSettings = {}): Promise<StoredSettings> {
    return this.#t.updateSettings((current) => {
      const merged = mergePatch(copy(base), current ?? {}) as Record<string, unknown>;
      for (const [key, value] of Object.entries(changes)) if (value !== undefined) merged[key] = copy(value);
      return merged;
    });
  }

  async getPasteStack(): Promise<unknown[]> {
    return copy(this.#t.pasteStack);
  }

  async savePasteStack(stack: readonly unknown[]): Promise<void> {
    this.#t.pasteStack = copy([...stack]);
  }

  async getPasteStackSession(): Promise<unknown> {
    return copy(this.#t.pasteStackSession);
  }

  async savePasteStackSession(session: unknown): Promise<void> {
    this.#t.pasteStackSession = copy(session ?? null);
  }

  async getPasteStackHistory(): Promise<unknown[]> {
    return copy(this.#t.pasteStackHistory);
  }

  async savePasteStackHistory(history: readonly unknown[]): Promise<void> {
    this.#t.pasteStackHistory = copy([...history]);
  }

  async listAiFeedback(): Promise<AiFeedbackEntry[]> {
    return copy(this.#t.aiFeedback);
  }

  async saveAiFeedback(entry: AiFeedbackEntry): Promise<void> {
    const kept = this.#t.aiFeedback.filter((item) => item.clipId !== entry.clipId || item.kind !== entry.kind);
    this.#t.aiFeedback = [copy(entry), ...kept].slice(0, AI_FEEDBACK_KEEP);
  }
}
