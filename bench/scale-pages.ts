// Builds the scale benchmark's page (bench/scale-page.ts) into the directory given; bench/scale runs it.
//   npx vite-node bench/scale-pages.ts OUT_DIR
import { buildBenchPage } from './page-build.ts';

const out = process.argv[2];
if (out === undefined) throw new Error('usage: vite-node bench/scale-pages.ts OUT_DIR');
await buildBenchPage('bench/scale-page.ts', out, 'Vondo scale');
