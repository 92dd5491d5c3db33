'use strict';
// The commands the runner refuses before any input reaches the device (the
// table in tests/fixtures/runner_refusals_before_input.json, which the
// server reads too): each is answered with its code, and the device
// received no tap, text, key or swipe for it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { startRunner } = require('./helpers');
const { useAdb } = require('./adb_env');
const { hierarchy, node } = require('../../tests/fakes/adb_device.js');
const support = require('./android_support');

const TABLE = JSON.parse(
  fs.readFileSync(path.resolve(__dirname, '../../tests/fixtures/runner_refusals_before_input.json'), 'utf8'),
);
const adb = useAdb();

// A screen with a field to type into, a disabled button, a disabled field
// and a view without an area.
const CONTROLS = hierarchy([
  node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,1920]' }, [
    node({ index: 0, class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/name', clickable: true, bounds: '[40,200][1040,300]' }),
    node({ index: 1, text: 'Locked', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/locked', clickable: true, enabled: false, bounds: '[40,400][1040,500]' }),
    node({ index: 2, class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/frozen', clickable: true, enabled: false, bounds: '[40,600][1040,700]' }),
    node({ index: 3, text: 'Flat', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/flat', clickable: true, bounds: '[40,800][1040,800]' }),
  ]),
]);

test('every command refused before any input is answered with its code and reaches nothing on the device', async () => {
  const device = await adb.device({ screen: 'controls', screens: { controls: CONTROLS } });
  const runner = startRunner(adb.vars);
  try {
    await support.ok(runner, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes' });
    await support.ok(runner, 'capture.snapshot', { forceFull: true });
    const wrong = [];
    for (const { what, screen, command, params, code } of TABLE.cases) {
      device.screen = screen;
      device.log.length = 0;
      const answer = await support.send(runner, command, params);
      const inputs = device.inputs();
      if (answer.ok || answer.code !== code || inputs.length > 0) {
        wrong.push(`${what}: ${answer.ok ? 'done' : answer.code} (${JSON.stringify(inputs)})`);
      }
    }
    assert.deepEqual(wrong, []);
  } finally {
    await support.stop(runner);
    await adb.adb('disconnect', device.serial);
  }
});

test('a runner with no device configured refuses a command before it reaches any', async () => {
  const runner = startRunner(adb.vars);
  try {
    const answer = await support.send(runner, 'interactions.click', { selector: 'text=Anything' });
    assert.equal(answer.ok, false);
    assert.equal(answer.code, 'notConfigured');
  } finally {
    await support.stop(runner);
  }
});
