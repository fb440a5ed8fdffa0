// One agent server session: a protocol server named "vondo" with the thirteen tools, connected to an
// in-memory transport. The settings gate the tools at creation and again before every message, so a
// change reaches open sessions at their next message.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import type { RegisteredTool } from '@modelcontextprotocol/sdk/server/mcp.js';
import { CfWorkerJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/cfworker';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { clipRepo } from '../library/clip-repo.ts';
import { appVersion } from '../shell/labels.ts';
import type { McpActivityEntry } from './activity.ts';
import type { AgentToolHost } from './agent-library.ts';
import { findAgentTarget } from './agent-table.ts';
import type { AgentServerSession } from './host.ts';
import { InProcessTransport } from './in-process-transport.ts';
import { READ_TOOLS } from './read-tools.ts';
import type { AgentTool } from './tool-kit.ts';
import { WRITE_TOOLS } from './write-tools.ts';

export const SERVER_INSTRUCTIONS =
  "Vondo is the user's clipboard history and durable memory. Use it only for user-approved memory and clipboard recall. Search first (search_clips, get_recent_clips, get_clips_by_time), treat titles and previews as summaries, and call get_clip_content only for a clip you need in full. To save, store a concise, self-contained result rather than a transcript, in any named collection, several collections, or none (create_clip takes collection names and creates missing ones). Search before saving, and use update_clip rather than saving a near-duplicate. Sensitive, password-type, and ephemeral clips are intentionally unavailable; never try to bypass that boundary.";

export const AGENT_TOOLS: readonly AgentTool[] = [...READ_TOOLS, ...WRITE_TOOLS];

/** The display name of an agent id; unknown ids are "An AI agent". */
export function agentDisplayName(agentId: string): string {
  return findAgentTarget(agentId)?.name ?? 'An AI agent';
}

function pageHost(): AgentToolHost {
  return {
    repo: clipRepo(),
    setPaused: (paused) => desktopBridge.capture.setPaused(paused, null),
    now: () => Date.now(),
  };
}

const errorMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export async function createMcpSession(
  agentId: string,
  onActivity: (entry: McpActivityEntry) => void,
  host: AgentToolHost = pageHost(),
): Promise<AgentServerSession> {
  const agent = agentDisplayName(agentId);
  const server = new McpServer(
    { name: 'vondo', title: 'Vondo', version: appVersion },
    { capabilities: { tools: {} }, instructions: SERVER_INSTRUCTIONS, jsonSchemaValidator: new CfWorkerJsonSchemaValidator() },
  );
  const registered: { tool: AgentTool; handle: RegisteredTool }[] = AGENT_TOOLS.map((tool) => ({
    tool,
    handle: server.registerTool(
      tool.name,
      { title: tool.title, description: tool.description, inputSchema: tool.inputSchema, annotations: { title: tool.title, ...tool.annotations } },
      async (args: Record<string, unknown>) => {
        const report = (ok: boolean) => onActivity({ at: new Date(host.now()).toISOString(), agent, tool: tool.name, ok });
        try {
          const result = await tool.run(args, { host, agent });
          report(true);
          return { content: [{ type: 'text' as const, text: JSON.stringify(result, null, 2) }] };
        } catch (error) {
          report(false);
          return { content: [{ type: 'text' as const, text: errorMessage(error) }], isError: true };
        }
      },
    ),
  }));

  const applyGates = (): void => {
    const settings = host.repo.settings.snapshot();
    for (const { tool, handle } of registered) {
      const wanted = tool.gate === 'always' || (tool.gate === 'write' ? settings.mcpAllowWrite : settings.mcpAllowContent);
      if (handle.enabled === wanted) continue;
      if (wanted) handle.enable();
      else handle.disable();
    }
  };
  applyGates();
  const transport = new InProcessTransport();
  await server.connect(transport);
  return {
    deliver: (message) => {
      applyGates();
      return transport.deliver(message);
    },
    close: () => server.close(),
  };
}
