import { defineConfig } from 'vitest/config';

// One run covers every workspace: the core library's pure logic under node, the desktop pages'
// components under jsdom (their test files opt in with a `@vitest-environment jsdom` comment).
export default defineConfig({
  test: {
    include: ['packages/*/test/**/*.test.ts', 'apps/desktop/test/**/*.test.{ts,tsx}'],
    environment: 'node',
    setupFiles: ['./vitest.setup.ts'],
    // A guard against hangs, not a speed target: CI machines run several suites at once.
    testTimeout: 60_000,
  },
});
