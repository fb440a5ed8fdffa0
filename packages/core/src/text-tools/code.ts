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

/** The type of a value that holds no other value; undefined for a non-empty list or object. */
function leafType(value: unknown): string | undefined {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'number':
      return 'number';
    case 'boolean':
      return 'boolean';
    case 'string':
      return 'string';
    case 'object':
      if (Array.isArray(value)) return value.length === 0 ? 'unknown[]' : undefined;
      return Object.keys(value).length === 0 ? 'Record<string, unknown>' : undefined;
  }
  return 'unknown';
}

/** A list or object whose members' types are being worked out; `types` grows in member order. */
interface Pending {
  readonly list: readonly unknown[] | undefined;
  readonly keys: readonly string[];
  readonly members: readonly unknown[];
  readonly indent: string;
  readonly types: string[];
}

function pending(value: object, indent: string): Pending {
  if (Array.isArray(value)) return { list: value, keys: [], members: value, indent, types: [] };
  const keys = Object.keys(value);
  return { list: undefined, keys, members: keys.map((key) => (value as Record<string, unknown>)[key]), indent, types: [] };
}

function finished(node: Pending): string {
  if (node.list !== undefined) {
    const types = [...new Set(node.types)];
    return types.length === 1 ? `${types[0]}[]` : `(${types.join(' | ')})[]`;
  }
  const inner = `${node.indent}  `;
  const lines = node.keys.map((key, i) => `${inner}${IDENTIFIER.test(key) ? key : JSON.stringify(key)}: ${node.types[i]};`);
  return `{\n${lines.join('\n')}\n${node.indent}}`;
}

/**
 * The type of a parsed JSON value. Worked out with a stack of its own rather than by recursion, so
 * that a document nested thousands of levels deep still gets its declaration.
 */
function typeOf(value: unknown): string {
  const leaf = leafType(value);
  if (leaf !== undefined) return leaf;
  const stack: Pending[] = [pending(value as object, '')];
  for (;;) {
    const node = stack[stack.length - 1]!;
    if (node.types.length < node.members.length) {
      const member = node.members[node.types.length];
      const memberLeaf = leafType(member);
      if (memberLeaf !== undefined) node.types.push(memberLeaf);
      // A list's members sit at the list's own indent; an object's one level further in.
      else stack.push(pending(member as object, node.list !== undefined ? node.indent : `${node.indent}  `));
      continue;
    }
    stack.pop();
    const type = finished(node);
    const parent = stack[stack.length - 1];
    if (parent === undefined) return type;
    parent.types.push(type);
  }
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
  const type = typeOf(value);
  // An interface only for an object: a list of objects also begins with "{" but needs an alias.
  return type.startsWith('{') && !Array.isArray(value) ? `export interface Root ${type}` : `export type Root = ${type};`;
}
