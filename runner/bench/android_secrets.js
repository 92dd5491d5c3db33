'use strict';
// How long reading one window dump takes with many known secrets, 1, 200
// and 20000 of them (and 50000, past any session), of a test team's and of
// 33 lengths: a dump of 5000 views with texts and descriptions, read again
// (the pieces' verdicts known), and a screen of 2000 views whose texts are
// all new, read once each (each piece met for the first time). The time
// should hardly grow with the number of secrets or of their lengths: how
// hard a piece of a secret is to guess is estimated once, where a text
// first holds it, never per text, and a text is read once per anchor
// length whatever the secrets' lengths. Learning them is timed apart. Not
// a test: run it by hand on the managed Node.
//
//   node runner/bench/android_secrets.js [secrets ...]      default: 1 200 20000 50000
const { readDump } = require('../lib/android/dump');
const { KnownSecrets } = require('../lib/android/secrets');
const { hierarchy, node } = require('../../tests/fakes/adb_device.js');
const { SETS, timed, counts } = require('./secret_sets');

const SCREEN = { width: 1080, height: 2400 };
const dumpOf = (count, text) => hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' },
  Array.from({ length: count }, (_, i) => node({ index: i, text: text(i), 'content-desc': `Open note ${i}`,
    class: 'android.widget.TextView', bounds: `[0,${i % 2400}][1080,${(i % 2400) + 1}]` })))]);
const snapshot = dumpOf(5000, (i) => `Row ${i}: a note about the trip to Hangzhou, written on 2026-12-${(i % 28) + 1}`);
// Each round's screen is new: its words and numbers were never read before.
let round = 0;
const newScreens = () => Array.from({ length: 11 }, () => {
  round += 1;
  return dumpOf(2000, (i) => `Step ${round * 10000 + i}: tap Contact support, version ${round}.${i} released in ${2000 + (i % 30)} (code Z${round}Q${i})`);
});

for (const count of counts([1, 200, 20000, 50000])) {
  for (const [name, make] of Object.entries(SETS)) {
    const secrets = new KnownSecrets();
    const learnt = process.hrtime.bigint();
    secrets.add(make(count));
    const learning = Number(process.hrtime.bigint() - learnt) / 1e6;
    const again = timed(() => readDump(snapshot, secrets, SCREEN));
    const screens = newScreens();
    const fresh = timed((i) => readDump(screens[i + 1], secrets, SCREEN));
    console.log(`${count} secrets (${name}): ${again.toFixed(1)} ms per dump of 5000 views, ${fresh.toFixed(1)} ms per new screen of 2000 (learnt in ${learning.toFixed(0)} ms)`);
  }
}
