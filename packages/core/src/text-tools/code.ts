// Code tools: comment removal and a TypeScript declaration for a JSON document. Pure; undefined
// means "does not apply".

/**
 * The code without its `//` and block comments, or undefined when it has none. Strings (double,
 * single or grave quotes, with backslash escapes) are copied as they are; a `//` right after ":"
 * is kept so that links survive. Lines left empty by a removed comment are dropped; lines that were
 * blank in the input stay.
 */
export function stripCodeComments(text: string): string | undefined {
  let out = '';
  let found = false;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '"' || c === "'" || c === '`') {
      const start = i++;
      while (i < text.length && text[i] !== c) i += text[i] === '\\' ? 2 : 1;
      i = Math.min(i + 1, text.length);
      out += text.slice(start, i);
    } else if (c === '/' && next === '/' && text[i - 1] !== ':') {
      found = true;
      const end = text.indexOf('\n', i);
      i = end < 0 ? text.length : end; // the line feed itself is kept
    } else if (c === '/' && next === '*') {
      found = true;
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, '');
      i = stop;
    } else {
      out += c;
      i++;
    }
  }
  if (!found) return undefined;
  const inputLines = text.split('\n');
  return out
    .split('\n')
    .map((line) => line.replace(/[ \t]+$/, ''))
    .filter((line, index) => line !== '' || (inputLines[index] ?? '').trim() === '')
    .join('\n');
}

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

function typeOf(value: unknown, indent: string): string {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'number':
      return 'number';
    case 'boolean':
      return 'boolean';
    case 'string':
      return 'string';
  }
  if (Array.isArray(value)) {
    if (value.length === 0) return 'unknown[]';
    const types = [...new Set(value.map((element) => typeOf(element, indent)))];
    return types.length === 1 ? `${types[0]}[]` : `(${types.join(' | ')})[]`;
  }
  if (typeof value === 'object') {
    const keys = Object.keys(value);
    if (keys.length === 0) return 'Record<string, unknown>';
    const inner = `${indent}  `;
    const lines = keys.map((key) => {
      const name = IDENTIFIER.test(key) ? key : JSON.stringify(key);
      return `${inner}${name}: ${typeOf((value as Record<string, unknown>)[key], inner)};`;
    });
    return `{\n${lines.join('\n')}\n${indent}}`;
  }
  return 'unknown';
}

/** A TypeScript declaration named `Root` describing a JSON object or list. */
export function jsonToTypeDeclaration(text: string): string | undefined {
  const input = text.trim();
  if (!input.startsWith('{') && !input.startsWith('[')) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(input);
  } catch {
    return undefined;
  }
  const type = typeOf(value, '');
  // An interface only for an object: a list of objects also begins with "{" but needs an alias.
  return type.startsWith('{') && !Array.isArray(value) ? `export interface Root ${type}` : `export type Root = ${type};`;
}
