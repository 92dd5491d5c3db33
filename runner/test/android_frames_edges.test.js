'use strict';
// The frame a device screen is read in and what its pictures paint, at the
// edges the sign-in screens do not reach: a turn the other way with a window
// that fits either orientation, a secure view reaching outside the secure
// view it lies in, and a picture taken in the other orientation than the
// dumps around it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { startRunner } = require('./helpers');
const { useAdb } = require('./adb_env');
const { makePng, hierarchy, node } = require('../../tests/fakes/adb_device.js');
const { readDump, screenFrame } = require('../lib/android/dump');
const support = require('./android_support');

const adb = useAdb();

test('a quarter turn either way swaps the sides, also when the window would fit upright', () => {
  const phone = { width: 1080, height: 2400 };
  const small = { x: 100, y: 100, width: 500, height: 400 };
  const cases = [
    ['upright, a small dialog', 0, small, { width: 1080, height: 2400 }],
    ['turned left, a small dialog', 1, small, { width: 2400, height: 1080 }],
    ['upside down, a small dialog', 2, small, { width: 1080, height: 2400 }],
    ['turned right, a small dialog', 3, small, { width: 2400, height: 1080 }],
    ['turned right, no window told', 3, null, { width: 2400, height: 1080 }],
    ['turned left, no window told', 1, null, { width: 2400, height: 1080 }],
  ];
  for (const [what, rotation, window, frame] of cases) assert.deepEqual(screenFrame(phone, rotation, window), frame, what);
});

// Every point of `inner` lies in one of `areas` (a grid of points is enough
// for the rectangles of these cases).
function covered(areas, inner) {
  const steps = 8;
  for (let i = 0; i <= steps; i++) {
    for (let j = 0; j <= steps; j++) {
      const x = inner.x + (inner.width * i) / steps;
      const y = inner.y + (inner.height * j) / steps;
      if (!areas.some((a) => x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height)) return false;
    }
  }
  return true;
}

test('a secure view inside a secure one is painted where it reaches outside it, and with it where it does not', () => {
  const secureRow = (childBounds) =>
    hierarchy([
      node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
        node({ class: 'com.example.notes.PinView', password: true, bounds: '[0,400][1080,600]' }, [
          node({ class: 'android.widget.TextView', text: '4719', bounds: childBounds }),
        ]),
      ]),
    ]);
  const cases = [
    ['inside its holder', '[100,450][500,550]', { x: 100, y: 450, width: 400, height: 100 }, 1],
    ['reaching below its holder', '[100,450][500,900]', { x: 100, y: 450, width: 400, height: 450 }, 2],
    ['wholly beside its holder', '[100,1000][500,1200]', { x: 100, y: 1000, width: 400, height: 200 }, 2],
  ];
  for (const [what, bounds, child, count] of cases) {
    const dump = readDump(secureRow(bounds));
    assert.ok(covered(dump.secureAreas, { x: 0, y: 400, width: 1080, height: 200 }), `${what}: the holder is painted`);
    assert.ok(covered(dump.secureAreas, child), `${what}: the view inside is painted`);
    assert.equal(dump.secureAreas.length, count, `${what}: ${JSON.stringify(dump.secureAreas)}`);
    assert.ok(!JSON.stringify(dump.nodes).includes('4719'), what);
  }
});

test('a picture in the other orientation than the dumps around it is refused and never written; one in theirs is kept', async () => {
  // The dumps show the phone turned to landscape with a password field.
  const turned = await adb.device({ screen: 'turnedSignIn', size: '1080x2400', rotation: 1, png: makePng(108, 240) });
  const runner = startRunner(adb.vars);
  try {
    await support.ok(runner, 'configure', { platform: 'android', deviceId: turned.serial, appId: 'com.example.notes' });
    const upright = path.join(adb.folder, 'upright-picture.png');
    await support.refused(runner, 'capture.screenshot', { path: upright }, 'screenshotSensitive');
    assert.equal(fs.existsSync(upright), false);
    turned.png = makePng(240, 108);
    const landscape = path.join(adb.folder, 'landscape-picture.png');
    const shot = await support.ok(runner, 'capture.screenshot', { path: landscape });
    assert.equal(shot.redacted, true);
    assert.equal(fs.existsSync(landscape), true);
  } finally {
    await support.stop(runner);
    await adb.adb('disconnect', turned.serial);
  }
});
