'use strict';
// How long reading one window dump takes with many known secrets: a
// screen of 2000 views with texts and descriptions, read with 1, 200 and
// 20000 secrets known (and 50000, past any session). The time should
// hardly grow with the number of secrets: how hard a piece of a secret is
// to guess is estimated once, where a text first holds it, never per
// text. Half the secrets are a team's ordinary words and names, whose
// pieces the screen's words hold. Learning them is timed apart. Not a
// test: run it by hand on the managed Node.
//
//   node runner/bench/android_secrets.js [secrets ...]      default: 1 200 20000 50000
const { readDump } = require('../lib/android/dump');
const { KnownSecrets } = require('../lib/android/secrets');
const { hierarchy, node } = require('../../tests/fakes/adb_device.js');

const views = Array.from({ length: 1999 }, (_, i) =>
  node({ index: i, text: `Row ${i}: a note about the trip to Hangzhou, written on 2026-12-${(i % 28) + 1}`,
    'content-desc': `Open note ${i}`, class: 'android.widget.TextView', bounds: `[0,${i}][1080,${i + 1}]` }));
const xml = hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, views)]);

const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
const WORDS = ['note', 'trip', 'hangzhou', 'written', 'open', 'row', 'about', 'admin', 'summer', 'welcome'];
for (const count of counts.length ? counts : [1, 200, 20000, 50000]) {
  const secrets = new KnownSecrets();
  const learnt = process.hrtime.bigint();
  secrets.add(Array.from({ length: count }, (_, i) => (i % 2 ? `${WORDS[i % WORDS.length]}${i}` : `secret-${i}-${(i * 7919) % 10007}`)));
  const learning = Number(process.hrtime.bigint() - learnt) / 1e6;
  readDump(xml, secrets, { width: 1080, height: 2400 });
  const rounds = 10;
  const started = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) readDump(xml, secrets, { width: 1080, height: 2400 });
  const ms = Number(process.hrtime.bigint() - started) / 1e6 / rounds;
  console.log(`${count} secrets: ${ms.toFixed(1)} ms per dump of 2000 views (learnt in ${learning.toFixed(0)} ms)`);
}
