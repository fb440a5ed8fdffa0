import { describe, expect, it } from 'vitest';
import { columnCells, columnChoices, importFailureText, parseStackImport, UNCLOSED_QUOTE } from '../../src/paste-stack/import.ts';

describe('reading a file for the paste stack', () => {
  it.each([
    ['two lines of two values offer two columns', 'people.csv', 'Ada,ada@example.com\nGrace,grace@example.com\n', ['Column 1', 'Column 2'], [['Ada', 'ada@example.com'], ['Grace', 'grace@example.com']]],
    ['a Markdown file with commas takes whole lines', 'notes.MD', '- milk, eggs\r\n\r\n- bread, jam  \n', ['Line'], [['- milk, eggs'], ['- bread, jam']]],
    ['a text file takes whole lines even with tabs', 'steps.text', 'a\tb\nc', ['Line'], [['a\tb'], ['c']]],
    ['without commas or tabs a .csv is read by lines', 'one.csv', '\uFEFF  first\n\n second \n', ['Line'], [['first'], ['second']]],
    ['an empty file has one column and no rows', 'empty.csv', '\uFEFF \n\t\n', ['Line'], []],
    ['tabs without commas separate', 'table.tsv', 'a\tb\tc\nd\te', ['Column 1', 'Column 2', 'Column 3'], [['a', 'b', 'c'], ['d', 'e']]],
    ['commas win over tabs', 'mixed.csv', 'a\tb,c', ['Column 1', 'Column 2'], [['a\tb', 'c']]],
    [
      'quoted fields keep separators, line breaks and doubled quotes; cells are trimmed',
      'q.csv',
      ' "x, y" ,"say ""hi"""\r\n"two\r\nlines",  plain  \r\n',
      ['Column 1', 'Column 2'],
      [['x, y', 'say "hi"'], ['two\r\nlines', 'plain']],
    ],
    ['a quote inside a field is an ordinary character', 'q.csv', 'it"s,fine', ['Column 1', 'Column 2'], [['it"s', 'fine']]],
    ['rows of empty cells are dropped', 'gaps.csv', 'a,b\n , \n,,\nc,', ['Column 1', 'Column 2'], [['a', 'b'], ['c', '']]],
  ])('%s', (_name, fileName, text, columns, rows) => {
    expect(parseStackImport(fileName, text)).toEqual({ columns, rows });
  });

  it('an unclosed quote fails with the sentence the page shows', () => {
    expect(() => parseStackImport('broken.csv', 'a,"b\nc,d')).toThrow(UNCLOSED_QUOTE);
    let caught: unknown;
    try {
      parseStackImport('broken.csv', 'a,"b');
    } catch (error) {
      caught = error;
    }
    expect(importFailureText(caught)).toBe('The CSV contains an unclosed quoted field. Fix the file and import it again.');
    expect(importFailureText(new Error('read failed'))).toBe("Couldn't read that file. Import a plain text or CSV file.");
  });

  it('offers each column with its first non-empty cell, and takes the non-empty cells of the chosen one', () => {
    const parsed = parseStackImport('x.csv', 'id,,name\n1,,\n2,,Bo\n3');
    expect(columnChoices(parsed)).toEqual([
      { name: 'Column 1', sample: 'id' },
      { name: 'Column 2', sample: 'Empty' },
      { name: 'Column 3', sample: 'name' },
    ]);
    expect(columnCells(parsed, 2)).toEqual(['name', 'Bo']);
    expect(columnCells(parsed, 1)).toEqual([]);
  });
});
