// The part of the test API that shared suites use, for running them inside a window of the real
// shell (where vitest itself cannot run). `vitest` is aliased to this module in the in-shell build.
import * as chai from 'chai';
import { GLOBAL_EXPECT, JestAsymmetricMatchers, JestChaiExpect, JestExtend, getState, setState } from '@vitest/expect';
import type { ExpectStatic } from '@vitest/expect';

chai.use(JestExtend);
chai.use(JestChaiExpect);
chai.use(JestAsymmetricMatchers);

type Hook = () => unknown | Promise<unknown>;
type Body = () => unknown | Promise<unknown>;

interface Suite {
  name: string;
  parent: Suite | null;
  before: Hook[];
  after: Hook[];
  beforeEach: Hook[];
  afterEach: Hook[];
  children: Array<Suite | Case>;
}

interface Case {
  name: string;
  body: Body | null;  // null: skipped
  suite: Suite;
}

const root: Suite = { name: '', parent: null, before: [], after: [], beforeEach: [], afterEach: [], children: [] };
let current = root;

function isCase(node: Suite | Case): node is Case {
  return 'body' in node;
}

export function describe(name: string, define: () => void): void {
  const suite: Suite = { name, parent: current, before: [], after: [], beforeEach: [], afterEach: [], children: [] };
  current.children.push(suite);
  const outer = current;
  current = suite;
  try {
    define();
  } finally {
    current = outer;
  }
}
describe.skip = (name: string, _define: () => void) => {
  current.children.push({ name, body: null, suite: current });
};

export function it(name: string, body: Body): void {
  current.children.push({ name, body, suite: current });
}
it.skip = (name: string, _body?: Body) => {
  current.children.push({ name, body: null, suite: current });
};
it.each = <T>(cases: readonly T[]) => (name: string, body: (...args: never[]) => unknown) => {
  cases.forEach((c, i) => {
    const args = (Array.isArray(c) ? c : [c]) as never[];
    it(`${name} [${i}]`, () => body(...args));
  });
};
export const test = it;

export const beforeAll = (hook: Hook) => current.before.push(hook);
export const afterAll = (hook: Hook) => current.after.push(hook);
export const beforeEach = (hook: Hook) => current.beforeEach.push(hook);
export const afterEach = (hook: Hook) => current.afterEach.push(hook);

export const expect = ((value: unknown, message?: string) => {
  const { assertionCalls } = getState(expect);
  setState({ assertionCalls: assertionCalls + 1 }, expect);
  return chai.expect(value, message);
}) as unknown as ExpectStatic;
Object.assign(expect, chai.expect);
setState(
  {
    assertionCalls: 0,
    isExpectingAssertions: false,
    isExpectingAssertionsError: null,
    expectedAssertionsNumber: null,
    expectedAssertionsNumberErrorGen: null,
    testPath: '',
    currentTestName: '',
  },
  expect,
);
(globalThis as Record<symbol, unknown>)[GLOBAL_EXPECT] = expect;

export interface CaseResult {
  name: string;
  status: 'passed' | 'failed' | 'skipped';
  error?: string;
  ms: number;
}

function chain(suite: Suite): Suite[] {
  const list: Suite[] = [];
  for (let s: Suite | null = suite; s; s = s.parent) list.unshift(s);
  return list;
}

function fullName(node: Case): string {
  return [...chain(node.suite).map((s) => s.name).filter(Boolean), node.name].join(' > ');
}

function describeError(error: unknown): string {
  if (error instanceof Error) return `${error.message}\n${error.stack ?? ''}`;
  return String(error);
}

/** Runs every registered suite in order; hooks run as in vitest. `onStart` hears each case's name first. */
export async function runAll(onResult: (result: CaseResult) => void, onStart: (name: string) => unknown = () => undefined): Promise<void> {
  async function runSuite(suite: Suite): Promise<void> {
    for (const hook of suite.before) await hook();
    for (const node of suite.children) {
      if (!isCase(node)) {
        await runSuite(node);
        continue;
      }
      const name = fullName(node);
      if (!node.body) {
        onResult({ name, status: 'skipped', ms: 0 });
        continue;
      }
      await onStart(name);
      const started = performance.now();
      let failure: unknown;
      let failed = false;
      try {
        for (const s of chain(suite)) for (const hook of s.beforeEach) await hook();
        await node.body();
      } catch (error) {
        failed = true;
        failure = error;
      }
      // As in vitest, the afterEach hooks run after a failed case too; the first failure is reported.
      for (const s of chain(suite).reverse()) {
        for (const hook of s.afterEach) {
          try {
            await hook();
          } catch (error) {
            if (!failed) {
              failed = true;
              failure = error;
            }
          }
        }
      }
      const ms = performance.now() - started;
      onResult(failed ? { name, status: 'failed', error: describeError(failure), ms } : { name, status: 'passed', ms });
    }
    for (const hook of suite.after) await hook();
  }
  await runSuite(root);
}

export const vi = new Proxy(
  {},
  {
    get(_target, key) {
      throw new Error(`vi.${String(key)} is not available inside the shell`);
    },
  },
);
