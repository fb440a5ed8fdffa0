// Importing and exporting the snippet library from the snippets view: the export downloads every
// snippet as a JSON file; the import reads a chosen file, checks it whole before anything is written,
// and reports what it imported and which entries needed attention.
import { useCallback, useState } from 'react';
import { exportSnippets, parseSnippetExport } from '@vondo/core/snippets/exchange';
import type { SnippetEntry, SnippetImportProblem } from '@vondo/core/snippets/exchange';
import { dayStamp, downloadText } from './download.ts';

export interface SnippetExchangeServices {
  snippetsForExport(): Promise<readonly SnippetEntry[]>;
  /** Writes the snippets; answers how many were imported. */
  importSnippets(entries: readonly SnippetEntry[]): Promise<number>;
  /** Hands the file to the page's download (JSON). */
  readonly save?: (fileName: string, text: string) => void;
  readonly now?: () => Date;
}

/** The line under the toolbar: an info line can be dismissed, an error stays until replaced. */
export interface ExchangeLine {
  readonly text: string;
  readonly error: boolean;
}

const snippetCount = (count: number) => `${count} snippet${count === 1 ? '' : 's'}`;

const problemText = (problem: SnippetImportProblem) => `#${problem.index}${problem.title === undefined ? '' : ` (${problem.title})`}: ${problem.reason}`;

/** What an import reports: the number imported and, when some needed attention, the first three. */
export function importSummary(imported: number, problems: readonly SnippetImportProblem[]): string {
  const done = `Imported ${snippetCount(imported)}.`;
  if (problems.length === 0) return done;
  return `${done} ${problems.length} needed attention: ${problems.slice(0, 3).map(problemText).join('; ')}`;
}

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message !== '' ? error.message : fallback);

export interface SnippetExchange {
  readonly line: ExchangeLine | null;
  dismiss(): void;
  exportAll(): Promise<void>;
  /** Imports the text of a chosen file; a file that fails its checks writes nothing. */
  importText(read: () => Promise<string>): Promise<void>;
}

export function useSnippetExchange(services: SnippetExchangeServices): SnippetExchange {
  const [line, setLine] = useState<ExchangeLine | null>(null);
  const { snippetsForExport, importSnippets, save = downloadText, now = () => new Date() } = services;

  const exportAll = useCallback(async () => {
    try {
      const entries = await snippetsForExport();
      if (entries.length === 0) {
        setLine({ text: 'There are no snippets to export.', error: true });
        return;
      }
      save(`vondo-snippets-${dayStamp(now())}.json`, exportSnippets(entries, now()));
      setLine({ text: `Exported ${snippetCount(entries.length)}.`, error: false });
    } catch {
      setLine({ text: 'Could not export the snippet library. Please try again.', error: true });
    }
  }, [snippetsForExport, save, now]);

  const importText = useCallback(
    async (read: () => Promise<string>) => {
      try {
        const parsed = parseSnippetExport(await read());
        const imported = await importSnippets(parsed.snippets);
        setLine({ text: importSummary(imported, parsed.problems), error: false });
      } catch (error) {
        setLine({ text: messageOf(error, "That file couldn't be imported."), error: true });
      }
    },
    [importSnippets],
  );

  return { line, dismiss: () => setLine(null), exportAll, importText };
}
