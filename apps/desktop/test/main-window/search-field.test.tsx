// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { FOCUS_SEARCH_EVENT, SearchField } from '../../src/main-window/SearchField.tsx';

afterEach(cleanup);

const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

describe('focusing the search field', () => {
  it('takes the keyboard, except from an open dialog', async () => {
    render(
      <>
        <SearchField value="" onChange={() => undefined} total={0} fullText={false} />
        <div role="dialog" aria-modal="true">
          <button type="button">Cancel</button>
        </div>
      </>,
    );
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    cancel.focus();
    window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT));
    await frame();
    expect(document.activeElement).toBe(cancel);

    cleanup();
    render(<SearchField value="" onChange={() => undefined} total={0} fullText={false} />);
    window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT));
    await frame();
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Search clips' }));
  });
});

describe('the search field placeholder', () => {
  it.each([
    [1, false, 'Search 1 title & preview…'],
    [2, false, 'Search 2 titles & previews…'],
    [1, true, 'Search 1 clip, or describe one…'],
    [0, true, 'Search 0 clips, or describe one…'],
  ])('%i clips, full text %s: "%s"', (total, fullText, placeholder) => {
    render(<SearchField value="" onChange={() => undefined} total={total} fullText={fullText} />);
    expect(screen.getByRole('textbox', { name: 'Search clips' }).getAttribute('placeholder')).toBe(placeholder);
  });
});
