// Reading a text or CSV file into rows for the paste stack: a plain text file gives one row per
// line; a file with commas or tabs is parsed as comma- or tab-separated values with quoted fields,
// and the user picks the column whose cells become the clips.

export interface StackImport {
  /** "Line" for a file read line by line, else "Column 1", "Column 2", … up to the widest row. */
  readonly columns: readonly string[];
  /** Trimmed cells; a row may be shorter than the widest one. Rows of empty cells are left out. */
  readonly rows: readonly (readonly string[])[];
}

export const UNCLOSED_QUOTE = 'The CSV contains an unclosed quoted field.';

/** The files the import offers to open. */
export const STACK_IMPORT_ACCEPT = '.txt,.csv,.tsv,text/plain,text/csv';

const LINE_FILES = /\.(?:txt|text|md)$/iu;

function byLines(text: string): StackImport {
  const rows = text
    .split(/\r?\n/u)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => [line]);
  return { columns: ['Line'], rows };
}

/**
 * Separated values with quoted fields: a doubled quote inside quotes is a quote, and separators and
 * line breaks inside quotes belong to the field. A quote opens a quoted field only at the field's
 * start (after blanks); elsewhere it is an ordinary character.
 */
function separatedRows(text: string, separator: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let index = 0;
  const length = text.length;
  // A run of ordinary characters is taken in one step.
  const ordinary = new RegExp(`[^"\\r\\n${separator === '\t' ? '\\t' : ','}]+`, 'uy');
  const endField = () => {
    row.push(field.trim());
    field = '';
  };
  const endRow = () => {
    endField();
    rows.push(row);
    row = [];
  };
  while (index < length) {
    const char = text[index]!;
    if (char === '"' && field.trim() === '') {
      field = '';
      index += 1;
      for (;;) {
        const close = text.indexOf('"', index);
        if (close < 0) throw new Error(UNCLOSED_QUOTE);
        field += text.slice(index, close);
        if (text[close + 1] === '"') {
          field += '"';
          index = close + 2;
        } else {
          index = close + 1;
          break;
        }
      }
    } else if (char === separator) {
      endField();
      index += 1;
    } else if (char === '\n') {
      endRow();
      index += 1;
    } else if (char === '\r' && text[index + 1] === '\n') {
      endRow();
      index += 2;
    } else {
      ordinary.lastIndex = index;
      const run = ordinary.exec(text);
      field += run === null ? char : run[0];
      index = run === null ? index + 1 : ordinary.lastIndex;
    }
  }
  endRow();
  return rows;
}

/** Parses a chosen file's text; throws `UNCLOSED_QUOTE` for a quoted field that never closes. */
export function parseStackImport(fileName: string, content: string): StackImport {
  const text = content.replace(/^\uFEFF/u, '').trim();
  if (text === '') return { columns: ['Line'], rows: [] };
  const hasComma = text.includes(',');
  const hasTab = text.includes('\t');
  if (LINE_FILES.test(fileName) || (!hasComma && !hasTab)) return byLines(text);
  const rows = separatedRows(text, hasTab && !hasComma ? '\t' : ',').filter((row) => row.some((cell) => cell !== ''));
  const width = rows.reduce((widest, row) => Math.max(widest, row.length), 0);
  return { columns: Array.from({ length: width }, (_, index) => `Column ${index + 1}`), rows };
}

/** The non-empty cells of one column, top to bottom. */
export function columnCells(parsed: StackImport, column: number): string[] {
  const cells: string[] = [];
  for (const row of parsed.rows) {
    const cell = row[column];
    if (cell !== undefined && cell !== '') cells.push(cell);
  }
  return cells;
}

/** What the column picker shows per column: its name and its first non-empty cell, or "Empty". */
export function columnChoices(parsed: StackImport): { readonly name: string; readonly sample: string }[] {
  return parsed.columns.map((name, column) => ({ name, sample: columnCells(parsed, column)[0] ?? 'Empty' }));
}

export const IMPORT_MESSAGES = {
  unreadable: "Couldn't read that file. Import a plain text or CSV file.",
  noRows: 'That file has no lines to add.',
  emptyColumn: 'That column is empty, so there was nothing to add.',
  notAdded: "Couldn't add those lines to the stack. Try the import again.",
} as const;

/** The sentence for a file that could not be read or parsed. */
export function importFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : '';
  return /quote/iu.test(message) ? `${message} Fix the file and import it again.` : IMPORT_MESSAGES.unreadable;
}
