'use strict';
// How long taking the secrets out of one page's answer takes with many
// known secrets, 1, 200 and 20000 of them, of a test team's and of 33
// lengths: an accessibility snapshot of 5000 lines, scrubbed again (its
// matchers made), and a screen of 2000 new pieces read together as the
// page reads them (side by side on a line, a line with the line below),
// each piece met for the first time. The time should hardly grow with the
// number of secrets or of their lengths; the first answer with a new set
// of secrets also builds its matchers, timed apart. Not a test: run it by
// hand on the managed Node.
//
//   node runner/bench/web_secrets.js [secrets ...]      default: 1 200 20000
const { scrubText } = require('../lib/sensitive');
const { judgedSecretWindows, readTogether } = require('../lib/secret_windows');
const { SETS, timed, counts } = require('./secret_sets');

const lines = Array.from({ length: 5000 }, (_, i) =>
  `  - listitem [ref=e${i}]: Row ${i}: a note about the trip to Hangzhou, written on 2026-12-${(i % 28) + 1} by admin`);
const snapshot = `- list [ref=e0]:\n${lines.join('\n')}`;
// Each round's screen is new: its words and numbers were never read before.
let round = 0;
const newScreens = () => Array.from({ length: 11 }, () => {
  round += 1;
  return Array.from({ length: 2000 }, (_, i) => ({
    text: `Step ${round * 10000 + i}: tap Contact support, version ${round}.${i} released in ${2000 + (i % 30)} (code Z${round}Q${i})`,
    box: { x: (i % 2) * 540, y: Math.floor(i / 2) * 20, width: 520, height: 18 },
  }));
});

for (const count of counts([1, 200, 20000])) {
  for (const [name, make] of Object.entries(SETS)) {
    const values = new Set(make(count));
    const built = process.hrtime.bigint();
    scrubText(snapshot, values);
    const first = Number(process.hrtime.bigint() - built) / 1e6;
    const again = timed(() => scrubText(snapshot, values));
    const matcher = judgedSecretWindows([...values]);
    const screens = newScreens();
    const fresh = timed((i) => readTogether(screens[i + 1], (text) => matcher.ranges(text)));
    console.log(`${count} secrets (${name}): ${again.toFixed(1)} ms per answer of 5000 lines (the first, with its matchers: ${first.toFixed(0)} ms), ${fresh.toFixed(1)} ms per new screen of 2000 pieces`);
  }
}
