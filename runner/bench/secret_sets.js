'use strict';
// The known secrets the runner's benches read screens with: a test team's
// (ordinary words and names whose pieces the screens' words hold, beside
// codes), and secrets of 33 lengths, 4 to 36 characters, as PINs,
// usernames, passwords, codes and tokens are; the server's bench of its
// index uses the same ones.
const WORDS = ['note', 'trip', 'hangzhou', 'written', 'open', 'row', 'about', 'admin', 'summer', 'welcome'];

function teamSecrets(count) {
  return Array.from({ length: count }, (_, i) => (i % 2 ? `${WORDS[i % WORDS.length]}${i}` : `secret-${i}-${(i * 7919) % 10007}`));
}

const LETTERS = 'Kq7xZ2mWp9RtVb4nLs8JhD3cFg6YeTa5';
function secretsOfManyLengths(count) {
  const secrets = [];
  for (let i = 0; i < count; i++) {
    const length = 4 + (i % 33);
    let secret = String((i * 7919) % 1000003);
    for (let k = 0; secret.length < length; k++) secret += LETTERS[(i * 31 + k * 7) % LETTERS.length];
    secrets.push(secret.slice(0, length));
  }
  return secrets;
}

const SETS = { team: teamSecrets, lengths: secretsOfManyLengths };

// Milliseconds per call of `work`, over `rounds` calls after one to warm up.
function timed(work, rounds = 10) {
  work(-1);
  const started = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) work(i);
  return Number(process.hrtime.bigint() - started) / 1e6 / rounds;
}

// The counts given on the command line, or `fallback`.
function counts(fallback) {
  const given = process.argv.slice(2).map(Number).filter((n) => n > 0);
  return given.length ? given : fallback;
}

module.exports = { SETS, timed, counts };
