// The paste stack's import of a text or CSV file: one line or cell a clip, a column chosen first when
// the file has several, and why nothing was added when that happens.
import { useState } from 'react';
import { columnCells, IMPORT_MESSAGES, importFailureText, parseStackImport } from '@vondo/core/paste-stack/import';
import type { StackImport } from '@vondo/core/paste-stack/import';
import type { PasteStackServices } from './stack-services.ts';

export interface StackImportFlow {
  readonly importError: string | null;
  /** A file of several columns waiting for the user's choice. */
  readonly choosing: StackImport | null;
  readonly readFile: (file: File) => Promise<void>;
  readonly chooseColumn: (column: number) => Promise<void>;
  readonly cancelChoice: () => void;
}

export function useStackImport(services: Pick<PasteStackServices, 'createFromText'>): StackImportFlow {
  const [importError, setImportError] = useState<string | null>(null);
  const [choosing, setChoosing] = useState<StackImport | null>(null);

  const addLines = async (lines: readonly string[]) => {
    try {
      await services.createFromText(lines);
    } catch {
      setImportError(IMPORT_MESSAGES.notAdded);
    }
  };

  const readFile = async (file: File) => {
    setImportError(null);
    let parsed: StackImport;
    try {
      parsed = parseStackImport(file.name, await file.text());
    } catch (error) {
      setImportError(importFailureText(error));
      return;
    }
    if (parsed.rows.length === 0) setImportError(IMPORT_MESSAGES.noRows);
    else if (parsed.columns.length > 1) setChoosing(parsed);
    else await addLines(columnCells(parsed, 0));
  };

  const chooseColumn = async (column: number) => {
    const parsed = choosing;
    setChoosing(null);
    if (parsed === null) return;
    const cells = columnCells(parsed, column);
    if (cells.length === 0) setImportError(IMPORT_MESSAGES.emptyColumn);
    else await addLines(cells);
  };

  return { importError, choosing, readFile, chooseColumn, cancelChoice: () => setChoosing(null) };
}
