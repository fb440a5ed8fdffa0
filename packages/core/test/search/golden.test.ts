// A golden ranking: the keyword scorer over the 50-clip library, with the order of the hits and the
// sentences that explain each. Scores were worked out by hand for the first hits of each query.

import { describe, expect, it } from 'vitest';
import { explainMatch } from '../../src/search/explain.ts';
import { scoreKeywordMatches } from '../../src/search/scorer.ts';
import { withBm25Bonus } from '../../src/storage/search-rules.ts';
import { FIXTURE_DOCS } from './library-fixture.ts';

const TYPED = 'Matched the words you typed';
const INSIDE = 'Matched text inside the clip';

// [query, [id, score, explanation][] best first]
const GOLDEN: readonly (readonly [string, readonly (readonly [string, number, readonly string[]])[]])[] = [
  [
    'kubernetes',
    [
      // Title start 3 + 2, preview after "/" 1 + 2, body 0.6 + 2.
      ['c07', 10.6, [TYPED, INSIDE]],
      // Recognised text 0.9 + 2, and the same text again among the AI words 1.2 + 2.
      [
        'c08',
        6.1,
        [
          'Matched text in the image: “…ster health: 3 nodes ready, kubernetes v1.29”',
          'Matched the topic “…ster health: 3 nodes ready, kubernetes v1.29”',
        ],
      ],
      ['c01', 5, [TYPED]],
      ['c03', 5, [TYPED]],
      // "k8s" stands for it: (1 + 2 + 0.6 + 2) × 0.6. The concealed c04 says it only in its body.
      ['c02', 3.36, ['Matched the abbreviation “k8s”']],
    ],
  ],
  [
    'k8s',
    [
      ['c07', 6.36, ['Matched the abbreviation “kubernetes”']],
      ['c02', 5.6, [TYPED, INSIDE]],
      ['c08', 3.66, ['Matched the abbreviation “kubernetes”']],
      ['c01', 3, ['Matched the abbreviation “kubernetes”']],
      ['c03', 3, ['Matched the abbreviation “kubernetes”']],
    ],
  ],
  ['"k8s"', [['c02', 5.6, [TYPED, INSIDE]]]],
  [
    'pasword',
    [
      ['c05', 3.18, ['Corrected to “password”']],
      // The concealed clip by its kind and reason words only: three times 1.2 + 2, × 0.3.
      ['c04', 2.88, ['Corrected to “password”']],
      ['c24', 1.83, ['Corrected to “password”']],
      ['c06', 1.68, ['Corrected to “password”']],
      ['c39', 1.5, ['Corrected to “password”']],
      ['c49', 0.96, ['Corrected to “password”']],
    ],
  ],
  [
    'password reset',
    [
      ['c05', 21.2, [TYPED, INSIDE]],
      [
        'c24',
        12.2,
        [
          'Matched text in the image: “…print goals: password reset flow, login page”',
          'Matched the topic “…rint goals: password reset flow, login page…”',
          'Matched the topic “…ls: password reset flow, login page planning”',
        ],
      ],
    ],
  ],
  ['CRÈME', [['c11', 5, [TYPED]]]],
  [
    'recipes eggs',
    [
      ['c09', 8.4, ['Filed under recipes', TYPED, INSIDE]],
      ['c10', 8.4, ['Filed under recipes', TYPED, INSIDE]],
      ['c11', 4.48, ['Corrected to “egg”', 'Filed under recipes']],
    ],
  ],
  [
    'slack',
    [
      ['c12', 2.8, ['Copied from slack']],
      ['c13', 2.8, ['Copied from slack']],
    ],
  ],
  [
    'work laptop',
    [
      ['c21', 8.4, ['Captured on work laptop', 'Filed under work']],
      ['c42', 5.6, ['Captured on work laptop']],
    ],
  ],
  [
    'db',
    [
      ['c27', 5.6, [TYPED, INSIDE]],
      ['c13', 3.36, ['Matched the abbreviation “database”']],
      ['c14', 3.36, ['Matched the abbreviation “database”']],
      ['c04', 1.92, ['Matched the abbreviation “database”']],
    ],
  ],
  [
    'credit card',
    [
      [
        'c49',
        16,
        ['Matched the topic “…d sensitive credit card card number payment…”', 'Matched the topic “…itive credit card card number payment card b…”'],
      ],
    ],
  ],
];

describe('golden ranking over 50 clips', () => {
  it.each(GOLDEN)('%j', (query, expected) => {
    const hits = scoreKeywordMatches(FIXTURE_DOCS, query);
    expect(hits.map((hit) => hit.id)).toEqual(expected.map(([id]) => id));
    hits.forEach((hit, i) => {
      const [, score, sentences] = expected[i]!;
      expect(hit.score).toBeCloseTo(score, 6);
      expect(explainMatch(hit.evidence)).toEqual(sentences);
    });
  });

  it('keeps the scorer\'s order while the full-text bonus raises the scores', () => {
    // The full-text rows in bm25 order; a rank near 0 earns up to 20, a row's position a thousandth each.
    const rows = [
      { id: 'c07', rank: -25 },
      { id: 'c01', rank: -21 },
      { id: 'c03', rank: -20.5 },
      { id: 'c08', rank: -4 },
      { id: 'c02', rank: -2 },
    ];
    const ranked = withBm25Bonus(scoreKeywordMatches(FIXTURE_DOCS, 'kubernetes'), rows);
    expect(ranked.map((hit) => [hit.id, Number(hit.score.toFixed(3))])).toEqual([
      ['c07', 10.605],
      ['c08', 22.102], // 6.1 + 16 + 0.002
      ['c01', 5.004],
      ['c03', 5.003],
      ['c02', 21.361], // 3.36 + 18 + 0.001
    ]);
  });

  it('never finds a concealed clip by what it holds', () => {
    for (const query of ['hunter2', 'admin', '4111']) expect(scoreKeywordMatches(FIXTURE_DOCS, query)).toEqual([]);
  });

  it('highlights the folded title and preview', () => {
    const [hit] = scoreKeywordMatches(FIXTURE_DOCS, 'reset password');
    expect(hit!.highlights).toEqual([
      { field: 'title', start: 0, end: 5 },
      { field: 'title', start: 11, end: 19 },
      { field: 'preview', start: 16, end: 21 },
      { field: 'preview', start: 27, end: 35 },
    ]);
  });
});
