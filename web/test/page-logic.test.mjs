// The pages' pure helpers, run in node: number texts, form value checks, the indicator reader,
// ordered request JSON and payload re-indenting.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fixed, cellNumber, cellPercent, cellWhole, splitKey, periodBound } from '../public/assets/lib/format.js';
import { indicatorMap, isCalendarDate, isDecimal, orderedJson, readDecimal, readWhole } from '../public/assets/lib/forms.js';
import { reindentJson } from '../public/assets/lib/json-text.js';

describe('number texts', () => {
  it('rounds the shortest decimal text half away from zero, never in exponent form', () => {
    const cases = [
      [0.125, 2, '0.13'], [1.005, 2, '1.01'], [2.675, 2, '2.68'], [-0.001, 2, '-0.00'], [2.5, 0, '3'],
      [9.995, 2, '10.00'], [99.999, 2, '100.00'], [0, 3, '0.000'], [-0, 2, '0.00'], [1e-7, 2, '0.00'],
      [0.0005, 3, '0.001'], [1e21, 2, '1000000000000000000000.00'], [12.340000000000002, 2, '12.34'],
      [55, 3, '55.000'], ['1234.5', 1, '1234.5'], [NaN, 2, 'NaN'], ['Infinity', 3, 'Infinity'],
      ['-Infinity', 2, '-Infinity'],
    ];
    for (const [value, places, text] of cases) assert.equal(fixed(value, places), text, `${value} with ${places}`);
  });

  it('shows N/A in table cells for missing values and values that are not numbers', () => {
    const cases = [
      [cellNumber(undefined, 2), 'N/A'], [cellNumber(null, 2), 'N/A'], [cellNumber('NaN', 2), 'N/A'],
      [cellNumber('', 2), 'N/A'], [cellNumber('Infinity', 2), 'Infinity'], [cellNumber(3, 2), '3.00'],
      [cellWhole(2.5), '3'], [cellPercent(55), '55.00%'], [cellPercent(0.1234, { fraction: true }), '12.34%'],
      [cellPercent('NaN', { fraction: true }), 'N/A'],
    ];
    for (const [shown, expected] of cases) assert.equal(shown, expected);
  });

  it('labels chooser keys and reads period bounds', () => {
    assert.equal(splitKey('numWin'), 'num Win');
    assert.equal(splitKey('profitToDrawdownRatio'), 'profit To Drawdown Ratio');
    assert.deepEqual(['1704067200000', 1704067200000, '0', 0, '', null, undefined, 'x'].map(periodBound),
      [1704067200000, 1704067200000, null, null, null, null, null, null]);
  });
});

describe('form values', () => {
  it('accepts only real calendar dates and plain decimals', () => {
    const dates = [['2024-02-29', true], ['2023-02-29', false], ['2024/12/31', true], ['2024-13-01', false],
      ['2024-1-01', false], ['24-01-01', false], ['2024-04-31', false], ['', false]];
    for (const [text, ok] of dates) assert.equal(isCalendarDate(text), ok, text);
    const decimals = [['0.0002', true], ['-1', true], ['+3.5', true], ['1.', false], ['.5', false], ['1e3', false],
      ['', false], [' 1', false]];
    for (const [text, ok] of decimals) assert.equal(isDecimal(text), ok, text);
  });

  it('reads the live-run form numbers, not-a-number when empty or unreadable', () => {
    assert.deepEqual(['0.0002', ' 5 ', '1e-3', '', 'abc', '0x10', '1.2.3'].map(readDecimal),
      [0.0002, 5, 0.001, NaN, NaN, NaN, NaN]);
    assert.deepEqual(['150', '', '1.5', '-2'].map(readWhole), [150, NaN, NaN, -2]);
  });

  it('reads indicator lines by their first two "="', () => {
    const cases = [
      ['rsi=14,36,48\nsma=34,55,89', {}, [['rsi', '14,36,48'], ['sma', '34,55,89']]],
      ['a=b=c', {}, [['a', 'b']]],
      ['novalue\na=1', {}, [['a', '1']]],
      ['a=1\na', {}, [['a', '1']]],
      ['a=1\na', { nameOnlyClears: true }, [['a', undefined]]],
      ['b=2\na=1\nb=3', {}, [['b', '3'], ['a', '1']]],
      ['', {}, []],
    ];
    for (const [text, options, entries] of cases) assert.deepEqual([...indicatorMap(text, options)], entries, text);
  });

  it('writes request JSON in the given key order, leaving out absent values', () => {
    const json = orderedJson(new Map([['b', 1], ['a', NaN], ['skip', undefined], ['m', new Map([['2', 'x'], ['1', 'y']])],
      ['list', ['5m', '4h']], ['text', 'q"\n']]));
    assert.equal(json, '{"b":1,"a":null,"m":{"2":"x","1":"y"},"list":["5m","4h"],"text":"q\\"\\n"}');
  });
});

describe('payload text', () => {
  it('re-indents valid JSON with two spaces and keeps numbers and strings as written', () => {
    const cases = [
      ['{"orderId":12345678901234567890,"s":"a,b:{c}","n":[]}',
        '{\n  "orderId": 12345678901234567890,\n  "s": "a,b:{c}",\n  "n": []\n}'],
      ['[1, {"a": {}}, "x\\"y"]', '[\n  1,\n  {\n    "a": {}\n  },\n  "x\\"y"\n]'],
      ['"just text"', '"just text"'],
    ];
    for (const [source, expected] of cases) assert.equal(reindentJson(source), expected);
    assert.equal(reindentJson('{"a": 1.50}'), JSON.stringify({ a: 1.5 }, null, 2).replace('1.5', '1.50'));
    for (const text of ['plain text payload', '{"a":', '']) assert.equal(reindentJson(text), null, text);
  });
});
