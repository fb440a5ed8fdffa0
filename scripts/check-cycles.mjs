#!/usr/bin/env node
// Fails when modules depend on each other in a circle.
//  - C++ back end (apps/desktop/native/src): a module is a top-level name, `storage` being both
//    storage.hpp/.cpp and everything under storage/; an #include of another module's header is an edge.
//  - TypeScript (packages/core/src, apps/desktop/src): a module is a top-level folder; any import of
//    another folder, type-only imports included, is an edge.
// Prints every circle it finds with one include or import that closes each step, and exits 1.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function walk(dir, accept, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, accept, out);
    else if (accept(name)) out.push(path);
  }
  return out;
}

/** Strongly connected components of more than one node (Tarjan), each sorted by name. */
function circles(graph) {
  let index = 0;
  const order = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (node) => {
    order.set(node, index);
    low.set(node, index);
    index += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node)?.keys() ?? []) {
      if (!order.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), order.get(next)));
      }
    }
    if (low.get(node) === order.get(node)) {
      const members = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        members.push(member);
      } while (member !== node);
      if (members.length > 1) found.push(members.sort());
    }
  };
  for (const node of [...graph.keys()].sort()) if (!order.has(node)) visit(node);
  return found;
}

function addEdge(graph, from, to, evidence) {
  if (from === to) return;
  if (!graph.has(from)) graph.set(from, new Map());
  if (!graph.has(to)) graph.set(to, new Map());
  const edges = graph.get(from);
  if (!edges.has(to)) edges.set(to, evidence);
}

function cppGraph(srcDir) {
  const graph = new Map();
  const moduleOf = (path) => path.split('/')[0].replace(/\.(hpp|cpp)$/, '');
  for (const file of walk(srcDir, (name) => /\.(hpp|cpp)$/.test(name))) {
    const rel = relative(srcDir, file).split(sep).join('/');
    const from = moduleOf(rel);
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
      const target = match[1];
      // Headers of the shell, the manifest and generated files are below every module.
      if (target.startsWith('shell/') || target.startsWith('manifest/')) continue;
      addEdge(graph, from, moduleOf(target), `${rel} includes "${target}"`);
    }
  }
  return graph;
}

function tsGraph(srcDir) {
  const graph = new Map();
  const folderOf = (file) => {
    const rel = relative(srcDir, file).split(sep);
    return rel.length > 1 ? rel[0] : '(root)';
  };
  for (const file of walk(srcDir, (name) => /\.tsx?$/.test(name))) {
    const from = folderOf(file);
    const text = readFileSync(file, 'utf8');
    const specifiers = [
      ...text.matchAll(/\b(?:import|export)\s[^'"]*?\bfrom\s+['"]([^'"]+)['"]/g),
      ...text.matchAll(/\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g),
      ...text.matchAll(/^\s*import\s+['"]([^'"]+)['"]/gm),
    ].map((m) => m[1]);
    for (const specifier of specifiers) {
      if (!specifier.startsWith('.')) continue;
      const target = resolve(dirname(file), specifier);
      if (!target.startsWith(srcDir + sep)) continue;
      addEdge(graph, from, folderOf(target), `${relative(top, file)} imports '${specifier}'`);
    }
  }
  return graph;
}

/** One path around a circle, from its first member back to it, with the evidence of each step. */
function describe(graph, members) {
  const inside = new Set(members);
  const start = members[0];
  const previous = new Map([[start, null]]);
  const queue = [start];
  let last = null;
  while (queue.length > 0 && last === null) {
    const node = queue.shift();
    for (const next of graph.get(node).keys()) {
      if (!inside.has(next)) continue;
      if (next === start) {
        last = node;
        break;
      }
      if (!previous.has(next)) {
        previous.set(next, node);
        queue.push(next);
      }
    }
  }
  const path = [];
  for (let node = last; node !== null; node = previous.get(node)) path.unshift(node);
  path.push(start);
  return path.slice(1).map((node, i) => `    ${path[i]} -> ${node}: ${graph.get(path[i]).get(node)}`);
}

const checks = [
  ['C++ modules', cppGraph(join(top, 'apps/desktop/native/src'))],
  ['@vondo/core folders', tsGraph(join(top, 'packages/core/src'))],
  ['desktop front-end folders', tsGraph(join(top, 'apps/desktop/src'))],
];

let failed = false;
for (const [name, graph] of checks) {
  for (const members of circles(graph)) {
    failed = true;
    console.error(`${name}: ${members.join(', ')} depend on each other:`);
    for (const line of describe(graph, members)) console.error(line);
  }
}
if (failed) {
  console.error('check-cycles: break each circle by moving the shared part below both modules.');
  process.exit(1);
}
console.log('check-cycles: no module cycles');
