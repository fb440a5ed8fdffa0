// The pattern engine loads on demand: a decision never takes "not loaded yet" for "no rule matched".
// Its own file, so the engine starts unloaded.
import { describe, expect, it } from 'vitest';
import { IgnorePatternEngineUnloaded } from '../../src/capture/ignore-pattern.ts';
import type { IgnoreRule } from '../../src/capture/ignore-types.ts';
import { decideCapture, ingestCapture } from '../../src/ingest/capture-write.ts';
import { captureWorld } from './fixtures.ts';

const secretRule: IgnoreRule = { id: 'p', label: 'keys', match: 'sk_live_[0-9a-z]{8}', kind: 'pattern', enabled: true };
const copy = { content: 'token sk_live_a1b2c3d4', mime: 'text/plain', sourceApp: 'editor' };

describe('pattern rules before their engine is loaded', () => {
  it('refuse to decide instead of letting a matching copy through', () => {
    const world = captureWorld({ ignoreRules: [secretRule] });
    expect(() => decideCapture(copy, world.context())).toThrow(IgnorePatternEngineUnloaded);
  });

  it('need no engine when none is enabled', () => {
    const world = captureWorld({ ignoreRules: [{ ...secretRule, enabled: false }] });
    expect(decideCapture(copy, world.context()).status).toBe('captured');
  });

  it('are loaded by the write that decides itself, and the matching copy is kept out', async () => {
    const world = captureWorld({ ignoreRules: [secretRule] });
    expect(await ingestCapture(world.storage, copy, world.context())).toBeNull();
    expect(await ingestCapture(world.storage, { ...copy, content: 'nothing secret' }, world.context())).not.toBeNull();
  });
});
