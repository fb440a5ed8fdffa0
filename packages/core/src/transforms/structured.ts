// Structured-text transforms: JSON, delimited text to a Markdown table, YAML, XML and SQL layout.
// Pure; undefined means "does not apply".

const JSON_BLANK = new Set([' ', '\t', '\n', '\r']);

/**
 * Re-lays out a JSON document that is known to be valid. Only white space changes: numbers, string
 * escapes and repeated keys stay exactly as written, so a large id such as 12345678901234567890
 * is not rounded the way a parse and re-serialise would round it.
 */
function layoutJson(json: string, indent: string): string {
  let out = '';
  let depth = 0;
  const newline = (): string => (indent === '' ? '' : `\n${indent.repeat(depth)}`);
  let i = 0;
  while (i < json.length) {
    const c = json[i] ?? '';
    if (c === '"') {
      let end = i + 1;
      while (json[end] !== '"') end += json[end] === '\\' ? 2 : 1;
      out += json.slice(i, end + 1);
      i = end + 1;
    } else if (JSON_BLANK.has(c)) {
      i++;
    } else if (c === '{' || c === '[') {
      let next = i + 1;
      while (JSON_BLANK.has(json[next] ?? '')) next++;
      const closer = c === '{' ? '}' : ']';
      if (json[next] === closer) {
        out += c + closer;
        i = next + 1;
      } else {
        depth++;
        out += c + newline();
        i++;
      }
    } else if (c === '}' || c === ']') {
      depth--;
      out += newline() + c;
      i++;
    } else if (c === ',') {
      out += `,${newline()}`;
      i++;
    } else if (c === ':') {
      out += indent === '' ? ':' : ': ';
      i++;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

function jsonDocument(text: string): string | undefined {
  const input = text.trim();
  if (!input.startsWith('{') && !input.startsWith('[')) return undefined;
  try {
    JSON.parse(input);
  } catch {
    return undefined;
  }
  return input;
}

export function prettyJson(text: string): string | undefined {
  const json = jsonDocument(text);
  return json === undefined ? undefined : layoutJson(json, '  ');
}

export function minifyJson(text: string): string | undefined {
  const json = jsonDocument(text);
  return json === undefined ? undefined : layoutJson(json, '');
}

/**
 * Rows of delimited text. A double quote at the start of a field (after blanks) opens a quoted
 * field in which two double quotes stand for one and line breaks are kept; LF, CR and CR LF end a
 * row elsewhere. An unclosed quote gives undefined.
 */
function parseDelimited(text: string, delimiter: string): string[][] | undefined {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '"' && !quoted && cell.trim() === '') {
      let value = '';
      let from = i + 1;
      for (;;) {
        const quote = text.indexOf('"', from);
        if (quote < 0) return undefined;
        value += text.slice(from, quote);
        if (text[quote + 1] === '"') {
          value += '"';
          from = quote + 2;
        } else {
          i = quote + 1;
          break;
        }
      }
      cell = value;
      quoted = true;
    } else if (c === delimiter) {
      row.push(cell);
      cell = '';
      quoted = false;
      i++;
    } else if (c === '\r' || c === '\n') {
      row.push(cell);
      rows.push(row);
      row = [];
      cell = '';
      quoted = false;
      i += c === '\r' && text[i + 1] === '\n' ? 2 : 1;
    } else {
      cell += c;
      i++;
    }
  }
  row.push(cell);
  rows.push(row);
  return rows;
}

const tableCell = (cell: string): string => cell.trim().replace(/\s+/g, ' ').replace(/\|/g, '\\|');
const tableRow = (cells: readonly string[]): string => `| ${cells.join(' | ')} |`;

/** Comma- or tab-separated text as a Markdown table, the first row as its header. */
export function csvToMarkdown(text: string): string | undefined {
  const input = text.trim();
  const delimiter = input.includes('\t') && !input.includes(',') ? '\t' : ',';
  if (!input.includes(delimiter)) return undefined;
  const parsed = parseDelimited(input, delimiter);
  if (!parsed) return undefined;
  const rows = parsed.filter((cells) => cells.some((cell) => cell.trim() !== ''));
  const header = rows[0];
  if (rows.length < 2 || !header || header.length < 2) return undefined;
  const width = rows.reduce((widest, cells) => Math.max(widest, cells.length), 0);
  const padded = rows.map((cells) => [...cells, ...Array<string>(width - cells.length).fill('')].map(tableCell));
  const [first = [], ...rest] = padded;
  return [tableRow(first), tableRow(Array<string>(width).fill('---')), ...rest.map(tableRow)].join('\n');
}

const YAML_LINE = /^[ \t]*(?:---[ \t]*)?(?:[\w"'-]+[ \t]*:|-\s)/m;

/** YAML with tabs turned into two spaces and trailing blanks removed; flow collections are left alone. */
export function formatYaml(text: string): string | undefined {
  if (!YAML_LINE.test(text) || /[{}[\]]/.test(text)) return undefined;
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/\t/g, '  ').replace(/\s+$/, ''))
    .join('\n')
    .trim();
}

const XML_START = /^<(?:\?xml\b|[A-Za-z_])/;
const START_TAG = /^<([^\s!?/<>][^\s/<>]*)/;
const END_TAG = /^<\/\s*([^\s<>]+)/;

/**
 * XML with one tag or text run per line, indented two spaces per open element. A closing tag that
 * does not close the innermost open element, or an element left open, makes it not apply.
 */
export function formatXml(text: string): string | undefined {
  const input = text.trim();
  if (!XML_START.test(input)) return undefined;
  const pieces = input.replace(/>\s+</g, '><').split(/(?=<)|(?<=>)/);
  const open: string[] = [];
  const lines: string[] = [];
  for (const raw of pieces) {
    const piece = raw.trim();
    if (piece === '') continue;
    const end = END_TAG.exec(piece);
    if (end) {
      if (open.pop() !== end[1]) return undefined;
      lines.push('  '.repeat(open.length) + piece);
      continue;
    }
    lines.push('  '.repeat(open.length) + piece);
    const start = START_TAG.exec(piece);
    if (start && !piece.endsWith('/>') && !piece.includes(`</${start[1]}`)) open.push(start[1] ?? '');
  }
  if (open.length > 0) return undefined;
  return lines.join('\n');
}

const SQL_START = /^\s*(?:select|insert|update|delete|create|alter|with)\b/i;
const SQL_CLAUSE =
  /\s*\b(left join|right join|inner join|group by|order by|returning|select|values|having|where|union|limit|from|join|set)\b/gi;

type SqlPiece = { readonly literal: boolean; text: string };

/**
 * SQL cut into code and the parts whose text must not change: quoted strings and identifiers
 * (backslash escapes honoured; an unclosed one runs to the end) and comments (a line comment with
 * its line break).
 */
function sqlPieces(sql: string): SqlPiece[] {
  const pieces: SqlPiece[] = [];
  let code = '';
  let i = 0;
  const takeLiteral = (end: number): void => {
    if (code !== '') pieces.push({ literal: false, text: code });
    code = '';
    pieces.push({ literal: true, text: sql.slice(i, end) });
    i = end;
  };
  while (i < sql.length) {
    const c = sql[i] ?? '';
    if (c === "'" || c === '"' || c === '`') {
      let end = i + 1;
      while (end < sql.length && sql[end] !== c) end += sql[end] === '\\' ? 2 : 1;
      takeLiteral(Math.min(end + 1, sql.length));
    } else if (c === '-' && sql[i + 1] === '-') {
      const lineEnd = sql.indexOf('\n', i);
      takeLiteral(lineEnd < 0 ? sql.length : lineEnd + 1);
    } else if (c === '/' && sql[i + 1] === '*') {
      const close = sql.indexOf('*/', i + 2);
      takeLiteral(close < 0 ? sql.length : close + 2);
    } else {
      code += c;
      i++;
    }
  }
  if (code !== '') pieces.push({ literal: false, text: code });
  return pieces;
}

/**
 * SQL with each main clause on its own line and the clause words upper-cased. Strings, quoted
 * names and comments are kept exactly as written.
 */
export function formatSql(text: string): string | undefined {
  if (!SQL_START.test(text)) return undefined;
  const pieces = sqlPieces(text.trim());
  for (const piece of pieces) {
    if (!piece.literal) piece.text = piece.text.replace(/\s+/g, ' ').replace(SQL_CLAUSE, '\n$1');
  }
  const first = pieces[0];
  const last = pieces[pieces.length - 1];
  if (first && !first.literal) first.text = first.text.trimStart().replace(/^[A-Za-z]+/, (word) => word.toUpperCase());
  if (last && !last.literal) last.text = last.text.trimEnd();
  pieces.forEach((piece, index) => {
    if (piece.literal) return;
    piece.text = piece.text.replace(/\n[A-Za-z ]+/g, (run) => run.toUpperCase());
    // A line comment already ends its line.
    if (pieces[index - 1]?.text.endsWith('\n')) piece.text = piece.text.replace(/^\n/, '');
  });
  return pieces.map((piece) => piece.text).join('');
}
