// @vitest-environment jsdom
import { isValidElement } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { useMainBulk } from '../../src/bulk/main-bulk.tsx';
import type { MainBulkOptions } from '../../src/bulk/main-bulk.tsx';
import type { MainClipActions } from '../../src/main-window/clip-actions.ts';

afterEach(cleanup);

const clip = (id: string, concealed = false) => ({ id, kind: 'text', title: id, preview: id, body: id, concealed, collectionIds: [] }) as unknown as ClipItem;

const options = (transformsEnabled: boolean): MainBulkOptions => ({
  selection: { ids: [], clear: () => undefined, selectAll: () => undefined, viewTitle: 'Trip' },
  clips: [],
  hasMore: false,
  collections: [],
  actions: {} as MainClipActions,
  addResult: () => undefined,
  show: () => undefined,
  otherDevices: 0,
  transformsEnabled,
});

describe('summarizing from the view options', () => {
  it('opens the ask panel over the clips that are not concealed, and not at all for concealed ones alone', () => {
    const { result } = renderHook(() => useMainBulk(options(true)));
    act(() => result.current.summarize?.([clip('secret', true)]));
    expect(result.current.ask).toBeNull();
    act(() => result.current.summarize?.([clip('a'), clip('secret', true), clip('b')]));
    const panel = result.current.ask;
    expect(isValidElement(panel)).toBe(true);
    expect((panel as { props: { clips: readonly { id: string }[] } }).props.clips.map((entry) => entry.id)).toEqual(['a', 'b']);
  });

  it('is not offered while local AI transforms are off', () => {
    const { result } = renderHook(() => useMainBulk(options(false)));
    expect(result.current.summarize).toBeUndefined();
  });
});
