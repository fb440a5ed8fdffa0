import { describe, expect, it } from 'vitest';
import { calendarDraft, suggestedActions, trackingActions } from '../../src/capture/suggested-actions.ts';

const labels = (actions: readonly { label: string }[]) => actions.map((a) => a.label);

describe('suggestedActions', () => {
  it.each([
    [{ content: 'example.com/a b', type: 'link', intentAction: 'open' }, ['Open link']],
    [{ content: 'alice@example.com', type: 'email', intentAction: 'compose' }, ['Compose email']],
    [{ content: '+1 (555) 123-4567', type: 'phone', intentAction: 'call' }, ['Call']],
    [{ content: '221B Baker Street', type: 'address', intentAction: 'navigate' }, ['Open in Maps']],
    [{ content: '1Z999AA10123456784', type: 'tracking', intentAction: 'search' }, ['Track with UPS', 'Track with FedEx', 'Track with USPS']],
    [{ content: 'Standup 2025-03-04 09:30', type: 'text', intentAction: 'search' }, ['Create calendar draft']],
    [{ content: 'const d = "2025-03-04";', type: 'code', intentAction: 'search' }, []],
    [{ content: 'https://example.com', type: 'text', intentAction: 'open' }, []], // "open" is for links only
    [{ content: '   ', type: 'text', intentAction: 'search' }, []],
    [{ content: 'alice@example.com', type: 'email', intentAction: 'compose', concealed: true }, []],
  ] as const)('%j', (clip, expected) => {
    const actions = suggestedActions(clip);
    expect(labels(actions)).toEqual(expected);
    expect(actions.every((a) => a.requiresConfirmation === true)).toBe(true);
  });

  it('builds each action with its preview', () => {
    const [call] = suggestedActions({ content: '+1 (555) 123-4567', type: 'phone', intentAction: 'call' });
    expect(call).toMatchObject({ url: 'tel:+15551234567', kind: 'phone', preview: 'Number: +1 (555) 123-4567' });
    const [mail] = suggestedActions({ content: 'a@b.co', type: 'email', intentAction: 'compose' });
    expect(mail).toMatchObject({ url: 'mailto:a@b.co', preview: 'To: a@b.co\nNo message will be sent automatically.' });
    const [map] = suggestedActions({ content: '10 Main St & 2nd', type: 'address', intentAction: 'navigate' });
    expect(map?.url).toBe('https://www.google.com/maps/search/?api=1&query=10%20Main%20St%20%26%202nd');
    const [open] = suggestedActions({ content: 'www.example.com', type: 'link', intentAction: 'open' });
    expect(open?.url).toBe('https://www.example.com');
  });

  it('offers the carriers for a number of a carrier format even in a text clip', () => {
    const actions = trackingActions(' 1z999aa1 0123456784 ');
    expect(actions.map((a) => a.url)).toEqual([
      'https://www.ups.com/track?tracknum=1Z999AA10123456784',
      'https://www.fedex.com/fedextrack/?trknbr=1Z999AA10123456784',
      'https://tools.usps.com/go/TrackConfirmAction?tLabels=1Z999AA10123456784',
    ]);
    expect(actions[0]?.preview).toBe(
      'Tracking number: 1Z999AA10123456784\nChoose the carrier that issued it. Vondo will not send it until you confirm.',
    );
    expect(labels(suggestedActions({ content: '123456789012', type: 'text', intentAction: 'search' }))).toContain('Track with FedEx');
  });
});

describe('calendarDraft', () => {
  const query = (url: string) => new URL(url).searchParams;

  it('drafts an all-day event from a date alone', () => {
    const draft = calendarDraft('Dentist — 2025-03-04');
    expect(draft?.preview).toBe('Dentist\n2025-03-04');
    const q = query(draft!.url);
    expect([q.get('action'), q.get('text'), q.get('dates'), q.get('details')]).toEqual([
      'TEMPLATE',
      'Dentist',
      '20250304/20250305',
      'Drafted from: Dentist — 2025-03-04',
    ]);
  });

  it('drafts a one-hour event in local time from a date and a time', () => {
    const draft = calendarDraft('Standup 2025-03-04 09:30');
    const start = new Date(2025, 2, 4, 9, 30);
    const compact = (d: Date) => d.toISOString().replace(/[-:]|\.\d{3}/g, '');
    expect(query(draft!.url).get('dates')).toBe(`${compact(start)}/${compact(new Date(start.getTime() + 3_600_000))}`);
    expect(draft?.preview).toBe(`Standup\n${start.toISOString()}`);
  });

  it('honours a given zone and drops seconds', () => {
    const draft = calendarDraft('2025-12-31T23:30:59+02:00');
    expect(query(draft!.url).get('dates')).toBe('20251231T213000Z/20251231T223000Z');
    expect(draft?.preview).toBe('Event from Vondo\n2025-12-31T21:30:00.000Z');
  });

  it.each([['no date here'], ['2025-02-30'], ['2025-03-04 25:00'], ['x'.repeat(290) + ' 2025-03-04'], ['']])(
    'gives none for %j',
    (text) => {
      expect(calendarDraft(text)).toBeUndefined();
    },
  );
});
