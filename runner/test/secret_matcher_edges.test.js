'use strict';
// The edges of the two secret matchers: the known secrets of a device
// session (every place of a text, the bounds past which a runner refuses)
// and the web scrub's search of an address for a value it encodes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { KnownSecrets } = require('../lib/android/secrets');
const { scrubText } = require('../lib/sensitive');

test('a known secret is found at every place of a text, the last one too', () => {
  const known = new KnownSecrets();
  known.add(['4719', 'k7Qp2-wXz9']);
  const cases = [
    // An easy secret counts as the value after the word that names it,
    // bound to it (a colon, a verb that asks for it); a text of its own, or
    // the word before it, is a number of the sentence.
    ['PIN: 4719', true],
    ['PIN:4719', true],
    ['4719', false],
    ['PIN 4719', false],
    ['4719 is the PIN', false],
    ['Released in 4719', false],
    ['enter the PIN 4719 here', true],
    ['the PIN 4719 here', false],
    ['xx k7Qp2-wXz9', true],
    // Seven of its nine characters (the dash is a separator): three
    // quarters of a secret, hard to guess on its own, is shown.
    ['k7Qp2-wX', true],
    ['K7QP2-WXZ9', true],
    ['k7qp 2wxz 9', true],
    // Five: under the shortest run looked for.
    ['k7Qp2', false],
    ['PIN 471', false],
    ['471', false],
  ];
  for (const [text, shown] of cases) assert.equal(known.shows(text), shown, JSON.stringify(text));
});

test('the secrets a runner holds are bounded by their characters as well as their count', () => {
  const MiB = 1024 * 1024;
  const known = new KnownSecrets();
  // Two secrets, far below the count, that fill the character bound.
  known.add(['a'.repeat(4 * MiB), 'b'.repeat(4 * MiB)]);
  assert.equal(known.size, 2);
  known.check();
  assert.throws(() => known.add(['cccc']), { code: 'tooManySecrets' });
  // Once refused, every command after is refused too.
  assert.throws(() => known.check(), { code: 'tooManySecrets' });
});

test('a value in an address is found however the address writes it, "+" for a space alone too', () => {
  const secret = 'correct horse staple';
  const cases = [
    ['/sign-in?pw=correct+horse+staple', '/sign-in?pw=***'],
    ['/sign-in?pw=correct%20horse%20staple', '/sign-in?pw=***'],
    ['/sign-in?pw=correct+horse%20staple', '/sign-in?pw=***'],
    ['/sign-in?pw=correct horse staple&x=1', '/sign-in?pw=***&x=1'],
    ['/sign-in?pw=correct+horse+stapler', '/sign-in?pw=***r'],
    ['/sign-in?pw=correct+horse', '/sign-in?pw=correct+horse'],
  ];
  for (const [text, scrubbed] of cases) assert.equal(scrubText(text, new Set([secret])), scrubbed, text);
});
