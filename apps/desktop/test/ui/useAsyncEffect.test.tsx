// @vitest-environment jsdom
import { Component, useState } from 'react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { useAsyncEffect } from '../../src/ui/useAsyncEffect';

afterEach(cleanup);

/** A promise settled from the test. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Shows what the work for `id` answered (or why it failed); `stop` is the cleanup each run returns. */
function Reader({ id, read, stop, lives }: { id: string; read: (id: string) => Promise<string>; stop: (id: string) => void; lives?: Map<string, () => boolean> }) {
  const [shown, setShown] = useState('waiting');
  useAsyncEffect(
    (live) => {
      lives?.set(id, live);
      read(id).then(
        (answer) => live() && setShown(answer),
        (error: unknown) => live() && setShown(`failed: ${String(error)}`),
      );
      return () => stop(id);
    },
    [id, read, stop, lives],
  );
  return <p>{shown}</p>;
}

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  override state = { error: null };
  static getDerivedStateFromError(error: unknown) {
    return { error: String(error) };
  }
  override render() {
    return this.state.error ?? this.props.children;
  }
}

describe('useAsyncEffect', () => {
  it('applies an answer while live and drops one that comes after unmount or a change of its inputs', async () => {
    const answers = new Map([['a', deferred<string>()], ['b', deferred<string>()], ['c', deferred<string>()]]);
    const read = (id: string) => answers.get(id)!.promise;
    const stop = vi.fn();
    const lives = new Map<string, () => boolean>();
    const view = render(<Reader id="a" read={read} stop={stop} lives={lives} />);
    view.rerender(<Reader id="b" read={read} stop={stop} lives={lives} />);
    expect(stop.mock.calls).toEqual([['a']]);
    expect([lives.get('a')!(), lives.get('b')!()]).toEqual([false, true]);
    await act(async () => answers.get('a')!.resolve('answer a'));
    expect(screen.getByText('waiting')).toBeTruthy();
    await act(async () => answers.get('b')!.resolve('answer b'));
    expect(screen.getByText('answer b')).toBeTruthy();

    view.rerender(<Reader id="c" read={read} stop={stop} lives={lives} />);
    view.unmount();
    expect(stop.mock.calls).toEqual([['a'], ['b'], ['c']]);
    expect([...lives.values()].map((live) => live())).toEqual([false, false, false]);
  });

  it('leaves failures to the work: a rejection reaches its own handler, an exception propagates', async () => {
    const failing = deferred<string>();
    render(<Reader id="x" read={() => failing.promise} stop={() => undefined} />);
    await act(async () => failing.reject(new Error('no disk')));
    expect(screen.getByText('failed: Error: no disk')).toBeTruthy();
    cleanup();

    function Throws() {
      useAsyncEffect(() => {
        throw new Error('broken work');
      }, []);
      return <p>drawn</p>;
    }
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <Boundary>
        <Throws />
      </Boundary>,
    );
    quiet.mockRestore();
    expect(screen.getByText('Error: broken work')).toBeTruthy();
  });
});
