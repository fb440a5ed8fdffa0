// Reading a 10,000-line CSV for the paste stack (quoted fields in every row), in Node. Target: at
// most 150 ms per file. Run from the repository root: npx vite-node bench/paste-stack-import.ts
import { columnCells, parseStackImport } from '../packages/core/src/paste-stack/import.ts';

const LINES = 10_000;
const ROUNDS = 15;

const rows = Array.from({ length: LINES }, (_, index) => `${index},"Customer ${index}, Ltd","Note with ""quotes"" ${index}",customer${index}@example.com,${(index * 37) % 1000}.50`);
const csv = `id,name,note,email,amount\r\n${rows.join('\r\n')}\r\n`;

const times: number[] = [];
for (let round = 0; round < ROUNDS; round += 1) {
  const start = performance.now();
  const parsed = parseStackImport('customers.csv', csv);
  const cells = columnCells(parsed, 3);
  times.push(performance.now() - start);
  if (parsed.rows.length !== LINES + 1 || cells.length !== LINES + 1) throw new Error(`read ${parsed.rows.length} rows`);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(ROUNDS / 2)]!;
console.log(`paste-stack import: ${LINES} lines, ${(csv.length / 1024).toFixed(0)} KiB`);
console.log(`  best ${times[0]!.toFixed(1)} ms · median ${median.toFixed(1)} ms · worst ${times.at(-1)!.toFixed(1)} ms (target ≤ 150 ms)`);
