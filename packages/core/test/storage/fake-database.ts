// A recording double of the four database commands. It speaks their JSON protocol, checks every
// statement it is sent (parameters $1..$n first used in that order, with no gap, at most 999 of
// them, values the JSON-to-SQL mapping accepts) and answers from scripted replies.

import type { InvokeCommand } from '../../src/storage/seams.ts';

export interface SentStatement {
  readonly sql: string;
  readonly params: readonly unknown[];
}

export interface DatabaseCall {
  readonly command: string;
  /** The statement of a select or execute, or each statement of a batch. */
  readonly statements: readonly SentStatement[];
}

type Reply = unknown;
type Responder = (command: string, statement: SentStatement) => Reply | undefined;

const DATABASE_COMMANDS = new Set(['database_select', 'database_execute', 'database_execute_batch', 'database_revision']);

export function checkStatement(statement: SentStatement): void {
  const numbers = [...statement.sql.matchAll(/\$(\d+)/g)].map((match) => Number(match[1]));
  const highest = numbers.length === 0 ? 0 : Math.max(...numbers);
  if (highest !== statement.params.length) {
    throw new Error(`statement uses $1..$${highest} but has ${statement.params.length} parameters: ${statement.sql}`);
  }
  // The back end binds the k-th value to the k-th distinct name in order of first appearance.
  const firstUses = [...new Set(numbers)];
  firstUses.forEach((n, i) => {
    if (n !== i + 1) throw new Error(`parameters are not first used in order $1..$${highest}: ${statement.sql}`);
  });
  if (statement.params.length > 999) throw new Error(`${statement.params.length} parameters in one statement`);
  for (const value of statement.params) {
    const ok =
      value === null ||
      typeof value === 'boolean' ||
      typeof value === 'string' ||
      (typeof value === 'number' && Number.isFinite(value)) ||
      (Array.isArray(value) && value.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255));
    if (!ok) throw new Error(`parameter ${JSON.stringify(value)} cannot be sent: ${statement.sql}`);
  }
}

export class FakeDatabase {
  readonly calls: DatabaseCall[] = [];
  readonly #responders: Responder[] = [];
  readonly #failures: { text: string; times: number; when: (statement: SentStatement) => boolean }[] = [];
  revisionValue = 0;

  /** The command function to hand to the storage. */
  readonly invoke: InvokeCommand = async (command, args) => {
    if (!DATABASE_COMMANDS.has(command)) throw new Error(`unexpected command ${command}`);
    const body = (args ?? {}) as { sql?: string; params?: unknown[]; statements?: SentStatement[] };
    const statements =
      command === 'database_execute_batch'
        ? (body.statements ?? []).map((s) => ({ sql: s.sql, params: s.params }))
        : command === 'database_revision'
          ? []
          : [{ sql: body.sql ?? '', params: body.params ?? [] }];
    for (const statement of statements) checkStatement(statement);
    this.calls.push({ command, statements });
    for (const failure of this.#failures) {
      if (failure.times > 0 && statements.some(failure.when)) {
        failure.times -= 1;
        throw failure.text;
      }
    }
    if (command === 'database_revision') return this.revisionValue;
    if (command === 'database_execute_batch') return { rowsAffected: statements.length, revision: 1 };
    for (const responder of this.#responders) {
      const reply = responder(command, statements[0]!);
      if (reply !== undefined) return reply;
    }
    return command === 'database_select' ? [] : { rowsAffected: 1, lastInsertId: 0, revision: 1 };
  };

  /** Answers selects whose SQL matches with these rows. */
  onSelect(pattern: RegExp, rows: readonly object[] | ((params: readonly unknown[]) => readonly object[])): this {
    this.#responders.unshift((command, statement) => {
      if (command !== 'database_select' || !pattern.test(statement.sql)) return undefined;
      return typeof rows === 'function' ? rows(statement.params) : rows;
    });
    return this;
  }

  /** Answers executes whose SQL matches. */
  onExecute(pattern: RegExp, reply: { rowsAffected?: number; lastInsertId?: number }): this {
    this.#responders.unshift((command, statement) => {
      if (command !== 'database_execute' || !pattern.test(statement.sql)) return undefined;
      return { rowsAffected: reply.rowsAffected ?? 1, lastInsertId: reply.lastInsertId ?? 0, revision: 1 };
    });
    return this;
  }

  /** The next `times` calls carrying a matching statement reject with `text` (a string, as the shell does). */
  failWith(text: string, times: number, pattern: RegExp = /./): this {
    this.#failures.push({ text, times, when: (statement) => pattern.test(statement.sql) });
    return this;
  }

  /** Every statement sent, in order, batches flattened. */
  statements(): SentStatement[] {
    return this.calls.flatMap((call) => call.statements);
  }

  callsOf(command: string): DatabaseCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  /** Statements whose SQL matches, excluding the connection's pragmas. */
  matching(pattern: RegExp): SentStatement[] {
    return this.statements().filter((statement) => pattern.test(statement.sql));
  }
}
