// The host of the agent server in the main window. Every agent message the back end hands over as
// `mcp://message` is admitted or refused here, passed to the session of its forwarder (one protocol
// server each, made on the session's first admitted message) and answered with `mcp_host_reply`. The
// host also closes sessions on `mcp://close` and keeps the agent state file's serving flag in step with
// `mcpEnabled`. Everything runs on the page's script thread; answers may go back in any order.
import { logEvent } from '@vondo/core/log/log';
import { BACK_END_EVENTS } from '@vondo/core/platform/events';
import { invoke, isDesktopShell, listen, shellLabel } from '@vondo/core/transport/shell';
import { clipRepo } from '../library/clip-repo.ts';
import { pushMcpActivity } from './activity.ts';
import type { McpActivityEntry } from './activity.ts';

export { getMcpActivity, subscribeMcpActivity } from './activity.ts';

/** One agent server session: `deliver` answers a request's response, or null for anything else. */
export interface AgentServerSession {
  deliver(message: unknown): Promise<unknown>;
  close(): Promise<void>;
}

interface AgentMessage {
  readonly requestId: number;
  readonly session: string;
  readonly agent: string;
  readonly message: unknown;
}

export const MAX_SESSIONS = 32;
export const LIBRARY_WAIT_MS = 30_000;
export const STILL_OPENING = 'Vondo is still opening your library. Try again in a moment.';
export const TURNED_OFF = "Vondo's MCP server is turned off. Turn it on in Vondo under Settings > MCP.";
export const NOT_ANSWERED = 'Vondo could not answer that request.';

type RequestId = string | number;

/** The id of a request (an object with a string `method` and an id that is neither null nor absent). */
export function requestIdOf(message: unknown): RequestId | undefined {
  if (typeof message !== 'object' || message === null || Array.isArray(message)) return undefined;
  const { method, id } = message as { method?: unknown; id?: unknown };
  if (typeof method !== 'string' || id === undefined || id === null) return undefined;
  return id as RequestId;
}

function errorReply(id: RequestId, code: number, message: string) {
  return { jsonrpc: '2.0', id, error: { code, message } };
}

const sessions = new Map<string, Promise<AgentServerSession>>();
let started = false;

function closeSettled(pending: Promise<AgentServerSession>): void {
  pending.then((session) => session.close()).catch(() => undefined);
}

/** Null when the message may reach a session, else the text it is refused with. */
export async function mcpGateMessage(): Promise<string | null> {
  const repo = clipRepo();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const opened = await Promise.race([
    repo.whenStarted().then(
      () => true,
      () => false,
    ),
    new Promise<false>((resolve) => {
      timer = setTimeout(() => resolve(false), LIBRARY_WAIT_MS);
    }),
  ]);
  clearTimeout(timer);
  if (!opened) return STILL_OPENING;
  return repo.settings.snapshot().mcpEnabled ? null : TURNED_OFF;
}

async function sessionFor(payload: AgentMessage): Promise<AgentServerSession> {
  const known = sessions.get(payload.session);
  if (known !== undefined) return known;
  if (sessions.size >= MAX_SESSIONS) {
    const [oldest, pending] = sessions.entries().next().value as [string, Promise<AgentServerSession>];
    sessions.delete(oldest);
    closeSettled(pending);
  }
  const pending = import('./session.ts').then(({ createMcpSession }) =>
    createMcpSession(payload.agent, (entry: McpActivityEntry) => pushMcpActivity(entry)),
  );
  sessions.set(payload.session, pending);
  // A session that could not be made is not kept: the session's next message tries again.
  pending.catch(() => {
    if (sessions.get(payload.session) === pending) sessions.delete(payload.session);
  });
  return pending;
}

export async function handleAgentMessage(payload: AgentMessage): Promise<unknown> {
  const id = requestIdOf(payload.message);
  const refused = await mcpGateMessage();
  if (refused !== null) return id === undefined ? null : errorReply(id, -32001, refused);
  const session = await sessionFor(payload);
  return session.deliver(payload.message);
}

async function answer(payload: AgentMessage): Promise<void> {
  let reply: unknown;
  try {
    reply = await handleAgentMessage(payload);
  } catch (error) {
    logEvent('warn', 'mcp.message.failed', { agent: String(payload.agent) }, error);
    const id = requestIdOf(payload.message);
    reply = id === undefined ? null : errorReply(id, -32603, NOT_ANSWERED);
  }
  await invoke('mcp_host_reply', { requestId: payload.requestId, reply: reply ?? null });
}

/** Keeps the agent state file's serving flag equal to `mcpEnabled` once the library has started. */
export async function recordServingFlag(): Promise<void> {
  const repo = clipRepo();
  await repo.whenStarted();
  let recorded: boolean | undefined;
  const apply = (): void => {
    const serving = repo.settings.snapshot().mcpEnabled;
    if (serving === recorded) return;
    recorded = serving;
    invoke('mcp_record_serving', { serving }).catch((error: unknown) => {
      if (recorded === serving) recorded = undefined;
      logEvent('warn', 'mcp.serving.record.failed', { serving }, error);
    });
  };
  repo.settings.subscribe(apply);
  apply();
}

/** Starts serving agents; effective once, and only in the main window of the desktop shell. */
export function startMcpHost(): void {
  if (started || !isDesktopShell() || shellLabel() !== 'main') return;
  started = true;
  (async () => {
    recordServingFlag().catch((error: unknown) => logEvent('warn', 'mcp.serving.record.failed', {}, error));
    await listen<AgentMessage>(BACK_END_EVENTS.mcpMessage, ({ payload }) => {
      answer(payload).catch((error: unknown) => logEvent('warn', 'mcp.message.failed', { agent: String(payload.agent) }, error));
    });
    await listen<{ session?: unknown }>(BACK_END_EVENTS.mcpClose, ({ payload }) => {
      const session = typeof payload?.session === 'string' ? payload.session : undefined;
      const pending = session === undefined ? undefined : sessions.get(session);
      if (session === undefined || pending === undefined) return;
      sessions.delete(session);
      closeSettled(pending);
    });
    await invoke('mcp_host_ready');
  })().catch((error: unknown) => logEvent('warn', 'mcp.host.start.failed', {}, error));
}
