import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { AGENT_TARGETS, findAgentTarget } from '../../src/agents/agent-table';

const fixture = JSON.parse(readFileSync(new URL('../../../../testdata/agent-table.json', import.meta.url), 'utf8')) as {
  agents: unknown[];
};

describe('the agent table', () => {
  it('holds the rows of the shared fixture, in its order', () => {
    expect(AGENT_TARGETS).toEqual(fixture.agents);
  });

  it.each(['other', '', 'Claude', 'claude '])('finds nothing for %j', (id) => {
    expect(findAgentTarget(id)).toBeUndefined();
  });

  it('finds a row by its exact id', () => {
    expect(findAgentTarget('claude-desktop')?.name).toBe('Claude desktop app');
  });

  it('types only claude and vscode, puts only vscode under servers and only codex in TOML', () => {
    expect(AGENT_TARGETS.filter((t) => t.typed).map((t) => t.id)).toEqual(['claude', 'vscode']);
    expect(AGENT_TARGETS.filter((t) => t.container === 'servers').map((t) => t.id)).toEqual(['vscode']);
    expect(AGENT_TARGETS.filter((t) => t.format === 'toml').map((t) => t.id)).toEqual(['codex']);
  });
});
