// The agents' recent tool calls, newest first, kept in memory for the agents page of the settings.

export interface McpActivityEntry {
  /** ISO-8601 time the tool call ended. */
  readonly at: string;
  /** The agent's display name. */
  readonly agent: string;
  readonly tool: string;
  /** False when the tool refused or failed. */
  readonly ok: boolean;
}

const KEPT = 50;

let activity: readonly McpActivityEntry[] = [];
const subscribers = new Set<(list: readonly McpActivityEntry[]) => void>();

/** The current list (the same array until the next change). */
export function getMcpActivity(): readonly McpActivityEntry[] {
  return activity;
}

/** Calls the listener with the new list after every change; answers the function that removes it. */
export function subscribeMcpActivity(listener: (list: readonly McpActivityEntry[]) => void): () => void {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

export function pushMcpActivity(entry: McpActivityEntry): void {
  activity = [entry, ...activity].slice(0, KEPT);
  for (const subscriber of subscribers) subscriber(activity);
}
