// The AI agents Vondo knows by id: each one's display name and how its configuration file holds the
// program's server entry. The ids and their order are the back end's table of configuration file
// locations and the ids the forwarder accepts after --agent.

export interface AgentTarget {
  readonly id: string;
  readonly name: string;
  readonly format: 'json' | 'toml';
  /** The JSON member whose object holds the server entries by name; unused for TOML. */
  readonly container: 'mcpServers' | 'servers';
  /** Whether a JSON server entry starts with `type` "stdio". */
  readonly typed: boolean;
  /** Shown after a change: how to make the agent pick it up. */
  readonly restart: string;
}

export const AGENT_TARGETS: readonly AgentTarget[] = [
  { id: 'claude', name: 'Claude Code', format: 'json', container: 'mcpServers', typed: true, restart: 'Start a new Claude Code session.' },
  {
    id: 'claude-desktop',
    name: 'Claude desktop app',
    format: 'json',
    container: 'mcpServers',
    typed: false,
    restart: 'Quit Claude completely, from its tray or menu bar icon, then open it again.',
  },
  { id: 'codex', name: 'Codex', format: 'toml', container: 'mcpServers', typed: false, restart: 'Start a new Codex session.' },
  { id: 'cursor', name: 'Cursor', format: 'json', container: 'mcpServers', typed: false, restart: 'Restart Cursor.' },
  { id: 'gemini', name: 'Gemini CLI', format: 'json', container: 'mcpServers', typed: false, restart: 'Start Gemini CLI again.' },
  { id: 'windsurf', name: 'Windsurf', format: 'json', container: 'mcpServers', typed: false, restart: 'Restart Windsurf.' },
  { id: 'vscode', name: 'VS Code', format: 'json', container: 'servers', typed: true, restart: 'Reload the VS Code window.' },
  { id: 'kimi', name: 'Kimi Code', format: 'json', container: 'mcpServers', typed: false, restart: 'Start Kimi Code again.' },
];

/** The row whose id is exactly this one (letter case counts), or undefined. */
export function findAgentTarget(id: string): AgentTarget | undefined {
  return AGENT_TARGETS.find((target) => target.id === id);
}
