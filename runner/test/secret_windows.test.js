'use strict';
// Where a text shows a known secret: case-blind, whole or in a run of at
// least three quarters of it (never fewer than six characters), and where
// in the text that part lies, also when folding changes a text's length.
const test = require('node:test');
const assert = require('node:assert/strict');
const { secretWindows, hideRanges, hardToGuess, judgedSecretWindows, foldForMatch } = require('../lib/secret_windows');
const { readRequest } = require('../lib/protocol');
const { KnownSecrets } = require('../lib/android/secrets');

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

// The runner's own estimate, of a value only it has met (a field's): a
// million guesses is the line, and each piece is judged on its own.
test('a value the runner met itself is judged piece by piece at a million guesses', () => {
  assert.equal(hardToGuess('8391047'), true, 'about 1.6 million guesses');
  assert.equal(hardToGuess('735194'), false, 'about 180,000 guesses');
  // Two pieces with a common start have verdicts of their own, in either order.
  assert.equal(hardToGuess('passwoXq7Lm93'), true);
  assert.equal(hardToGuess('password'), false);
  assert.equal(hardToGuess('passwoXq7Lm93'), true);
  assert.equal(hardToGuess('kq7mz9'), true);
  assert.equal(hardToGuess('kq7mz9password'), true);
  assert.equal(hardToGuess('kq7mz'), false);
});

// A secret the server knows is matched by the server's verdicts: the
// runner's own estimate would say otherwise for each of these.
test('the verdicts handed with the secrets decide, never an estimate of the runner', () => {
  const { request } = readRequest(JSON.stringify({
    id: 1, domain: 'mobile', command: 'tap', secrets: ['Vq8zKm27Rt', 'Ann.Smith'],
    // Vq8zKm27Rt and its runs easy by the server's judge, annsmith hard.
    verdicts: { vq8zkm27rt: false, vq8zkm27: false, q8zkm27r: false, '8zkm27rt': false, annsmith: true, annsmi: true, nnsmit: true, nsmith: true },
  }));
  assert.deepEqual(request.secrets, ['Vq8zKm27Rt', 'Ann.Smith']);
  const known = new KnownSecrets();
  known.add(request.secrets);
  assert.equal(known.shows('ref abcVq8zKm27Rtdef'), false, 'easy by the server: not inside a word');
  assert.equal(known.shows('ref Vq8zKm27 shipped'), false, 'nor a part');
  assert.equal(known.shows('see xannsmithx'), true, 'hard by the server: inside a word too');
  assert.deepEqual(judgedSecretWindows(['Vq8zKm27Rt']).ranges('Password: Vq8zKm27Rt'), [[10, 20]], 'still the credential after its cue');
  assert.match(readRequest(JSON.stringify({ id: 2, domain: 'mobile', command: 'tap', verdicts: { a: 'yes' } })).error, /verdicts/);
});

test('an easy secret counts only as the credential\'s value; white space joins only groups of digits', () => {
  const cases = [
    [['letmein'], 'Enter the password letmein. Tap Let me in', 'Enter the password ***. Tap Let me in'],
    [['2024'], 'Released in 2024 (2024-12-03); enter the PIN 2024', 'Released in 2024 (2024-12-03); enter the PIN ***'],
    [['support'], '用户名：support，联系 support 团队', '用户名：***，联系 support 团队'],
    [['support'], '用户名 support，联系 support 团队', '用户名 support，联系 support 团队'],
    [['Password1'], '您的临时密码是Password1', '您的临时密码是***'],
    [['Summer2024!'], 'Summer 2024 release', 'Summer 2024 release'],
    [['support'], '- paragraph: support\n- paragraph: Contact support', '- paragraph: support\n- paragraph: Contact support'],
    [['support'], '- paragraph: Username:\n- paragraph: support', '- paragraph: Username:\n- paragraph: ***'],
    [['735194'], 'Your verification code is 735 194.', 'Your verification code is ***.'],
    [['735194'], 'Your code is 735 194.', 'Your code is 735 194.'],
    [['ann@acme.com'], 'mary.ann@acme.com; sign in as ann@acme.com', 'mary.ann@acme.com; sign in as ***'],
    [['ann@acme.com'], 'mary.ann@acme.com or ann@acme.com', 'mary.ann@acme.com or ann@acme.com'],
    [['ann.smith@acme.com'], 'Write to smith@acme.com', 'Write to smith@acme.com'],
    [['2025'], '{"label":"2025","value":"2025"}', '{"label":"2025","value":"***"}'],
    [['2025'], '{"defaultvalue":"2025"}', '{"defaultvalue":"2025"}'],
  ];
  for (const [secrets, text, expected] of cases) assert.equal(hideRanges(text, judgedSecretWindows(secrets).ranges(text), '***'), expected, text);
});

// A dot or a slash between two digits is the number's (a price, a date), in
// an ASCII text and beside other scripts alike, as the server folds it.
test('a dot or a slash between digits stays in the match form, elsewhere it is left out', () => {
  const forms = [
    ['20.25', '20.25'], ['11/11', '11/11'], ['K7QP.X2M9/WD', 'k7qpx2m9wd'], ['v2./3', 'v23'], ['735-194', '735194'],
    ['é 20.25', 'é20.25'], ['é 735-194', 'é735194'], ['\uff12\uff10.\uff12\uff15', '2025'],
  ];
  for (const [written, form] of forms) assert.equal(foldForMatch(written), form, written);
  for (const [secret, text] of [['2025', 'Password: 20.25'], ['1111', 'PIN: 11/11'], ['2025', 'PIN: é 20.25']]) {
    assert.deepEqual(judgedSecretWindows([secret]).ranges(text), [], text);
  }
});
