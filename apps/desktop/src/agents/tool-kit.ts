// How an agent tool is described: its name, what agents are told of it, its argument schema (zod),
// its annotations, which setting gates it, and what it does. The session registers these in order.
import * as z from 'zod';
import type { AgentToolHost } from './agent-library.ts';

export type ToolGate = 'always' | 'content' | 'write';

export interface ToolContext {
  readonly host: AgentToolHost;
  /** The agent's display name. */
  readonly agent: string;
}

export interface AgentTool {
  readonly name: string;
  readonly title: string;
  readonly description: string;
  readonly inputSchema: z.ZodRawShape;
  readonly annotations: Readonly<Record<string, boolean>>;
  readonly gate: ToolGate;
  run(args: Record<string, unknown>, context: ToolContext): Promise<unknown>;
}

export const READ = { readOnlyHint: true, openWorldHint: false } as const;
export const CREATE = { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false } as const;
export const IDEMPOTENT = { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false } as const;
export const DESTRUCTIVE = { readOnlyHint: false, destructiveHint: true, idempotentHint: true, openWorldHint: false } as const;

export const limitArg = z.number().int().min(1).max(100).default(20).describe('Most clips to return. Default 20.');
export const clipIdArg = z.string().min(1).describe('A clip id from a search or listing.');

export const WRITES_OFF = "Saving and changing clips is turned off for agents in Vondo's MCP settings.";
export const CONTENT_OFF = "Reading full clip text is turned off for agents in Vondo's MCP settings.";

/** Fails unless the page's settings allow agents to change the library. */
export function requireWrites(host: AgentToolHost): void {
  if (!host.repo.settings.snapshot().mcpAllowWrite) throw new Error(WRITES_OFF);
}

/** Fails unless the page's settings allow agents to read full text. */
export function requireContent(host: AgentToolHost): void {
  if (!host.repo.settings.snapshot().mcpAllowContent) throw new Error(CONTENT_OFF);
}
