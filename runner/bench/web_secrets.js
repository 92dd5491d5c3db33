'use strict';
// How long taking the secrets out of one page's answer takes with many
// known secrets: a snapshot of 2000 lines, scrubbed with 1, 200 and 20000
// secrets known. The time should hardly grow with the number of secrets;
// the first answer with a new set of secrets also builds its matchers,
// timed apart. Half the secrets are a team's ordinary words and names,
// whose pieces the page's words hold. Not a test: run it by hand on the
// managed Node.
//
//   node runner/bench/web_secrets.js [secrets ...]      default: 1 200 20000
const { scrubText } = require('../lib/sensitive');

const lines = Array.from({ length: 2000 }, (_, i) =>
  `  - listitem [ref=e${i}]: Row ${i}: a note about the trip to Hangzhou, written on 2026-12-${(i % 28) + 1} by admin`);
const snapshot = `- list [ref=e0]:\n${lines.join('\n')}`;
const WORDS = ['note', 'trip', 'hangzhou', 'written', 'open', 'row', 'about', 'admin', 'summer', 'welcome'];

const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
for (const count of counts.length ? counts : [1, 200, 20000]) {
  const values = new Set(Array.from({ length: count }, (_, i) => (i % 2 ? `${WORDS[i % WORDS.length]}${i}` : `secret-${i}-${(i * 7919) % 10007}`)));
  const built = process.hrtime.bigint();
  scrubText(snapshot, values);
  const first = Number(process.hrtime.bigint() - built) / 1e6;
  const rounds = 10;
  const started = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) scrubText(snapshot, values);
  const ms = Number(process.hrtime.bigint() - started) / 1e6 / rounds;
  console.log(`${count} secrets: ${ms.toFixed(1)} ms per answer of 2000 lines (the first, with its matchers: ${first.toFixed(0)} ms)`);
}
