'use strict';
// Where a text shows a known secret: case-blind, whole or in a run of at
// least three quarters of it (never fewer than six characters), and where
// in the text that part lies, also when folding changes a text's length.
const test = require('node:test');
const assert = require('node:assert/strict');
const { secretWindows, hideRanges } = require('../lib/secret_windows');

const hidden = (secrets, text) => {
  const matcher = secretWindows(secrets);
  return hideRanges(text, matcher.ranges(text), '***');
};

test('a secret is found in any case, whole or in a run of three quarters of it', () => {
  const secret = 'Tr0ub4dor&3-x';
  const cases = [
    ['whole', `typed ${secret} here`, 'typed *** here'],
    ['in capitals', 'TR0UB4DOR&3-X', '***'],
    ['lower case', 'tr0ub4dor&3-x', '***'],
    ['its first ten characters', 'Tr0ub4dor& suggested', '*** suggested'],
    ['its last ten characters', '0ub4dor&3-x!', '***!'],
    ['eleven of thirteen in a suggestion strip', 'Tr0ub4dor&3 | the | and', '*** | the | and'],
    // Its dash is a separator: twelve characters are compared, nine are three quarters.
    ['nine of twelve, three quarters', 'Tr0ub4dor | the', '*** | the'],
    ['eight of twelve is less than three quarters', 'Tr0ub4do | the', 'Tr0ub4do | the'],
    ['two parts of it, each long enough (a separator at an end is no part)', 'tr0ub4dor& then 0ub4dor&3-', '*** then ***-'],
    ['an other text', 'Troubadour and 4 door', 'Troubadour and 4 door'],
  ];
  for (const [what, text, expected] of cases) assert.equal(hidden([secret], text), expected, what);
});

test('short secrets are found only whole, and no run is shorter than six characters', () => {
  const cases = [
    ['a five-letter secret, whole, in capitals', ['abcde'], 'x ABCDE y', 'x *** y'],
    ['a five-letter secret, in part', ['abcde'], 'x abcd y', 'x abcd y'],
    ['a six-letter secret, whole only', ['abcdef'], 'abcde bcdef ABCDEF', 'abcde bcdef ***'],
    ['an eight-letter secret, six of it', ['abcdefgh'], 'zzabcdefzz', 'zz***zz'],
    ['an eight-letter secret, five of it', ['abcdefgh'], 'zzabcdezz', 'zzabcdezz'],
  ];
  for (const [what, secrets, text, expected] of cases) assert.equal(hidden(secrets, text), expected, what);
});

test('case folding meets every spelling of a letter and keeps the places in the text', () => {
  const cases = [
    ['sharp s shown as SS', ['Straße-2026'], 'STRASSE-2026 ok', '*** ok'],
    ['final sigma', ['ΟΔΥΣΣΕΥΣ-7'], 'οδυσσευς-7 ok', '*** ok'],
    ['a letter that folds to two units, before the secret', ['Kennwort-7'], 'İİ kennwort-7 ok', 'İİ *** ok'],
    ['astral characters around it', ['Geheim-4711'], '😀GEHEIM-4711😀', '😀***😀'],
  ];
  for (const [what, secrets, text, expected] of cases) assert.equal(hidden(secrets, text), expected, what);
});

test('many secrets are looked for in one reading of the text, and counted by their windows', () => {
  const secrets = Array.from({ length: 20000 }, (_, i) => `tok-${i}-Zq81x`);
  const matcher = secretWindows(secrets);
  assert.equal(matcher.shows('a TOK-19999-ZQ81X b'), true);
  assert.equal(matcher.shows('tok- and Zq81x apart'), false);
  // A text split in two holds fewer windows than the whole: the picture
  // paints the parent that joins them.
  const whole = matcher.count('tok-7-Zq81x');
  assert.ok(whole > matcher.count('tok-7-') + matcher.count('Zq81x'));
  assert.deepEqual(matcher.ranges('--tok-7-Zq81x--'), [[2, 13]]);
});

test('a long secret costs no more than its length to hold, and is looked for whole past the longest a screen shows', () => {
  const long = 'k'.repeat(3000) + 'Z';
  const huge = `${'0123456789abcdef'.repeat(40000)}!`;
  const started = Date.now();
  const matcher = secretWindows([long, huge]);
  assert.equal(matcher.shows(`x${'K'.repeat(2300)}y`), true, 'three quarters of the long one');
  assert.equal(matcher.shows(huge.slice(0, 600000)), false, 'a part of one past the longest');
  assert.equal(matcher.shows(`[${huge.toUpperCase()}]`), true, 'the whole of it');
  // Generous: the quadratic way takes minutes here.
  assert.ok(Date.now() - started < 20000, `${Date.now() - started} ms`);
});

test('whether a text shows a secret, how often and where agree, whatever the letters', () => {
  const secrets = ['Straße-Kennwort', 'ΟΔΥΣΣΕΥΣ-7', 'İstanbul-2026', 'Ångström-42'];
  const matcher = secretWindows(secrets);
  const texts = ['x STRASSE-KENNWORT y', 'οδυσσευς-7 ς', 'i̇stanbul-2026', 'ÅNGSTRÖM-42!', 'ångström', 'Straße', 'plain text'];
  for (const text of texts) {
    const ranges = matcher.ranges(text);
    assert.equal(matcher.shows(text), ranges.length > 0, text);
    assert.equal(matcher.count(text) > 0, ranges.length > 0, text);
  }
});
