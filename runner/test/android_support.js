'use strict';
// What the Android tests share: bounded waits on the runner's answers and
// exit, and the checks of an answer.
const assert = require('node:assert/strict');
const test = require('node:test');
const { startRunner } = require('./helpers');

// Every wait of these tests has its own limit.
const ANSWER_LIMIT_MS = 60000;
const EXIT_LIMIT_MS = 10000;

function within(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

const send = (runner, command, params = {}) => within(runner.send('mobile', command, params), ANSWER_LIMIT_MS, command);

// Ends a runner by closing its input and waits for its exit, bounded.
async function stop(runner) {
  runner.child.stdin.end();
  await within(runner.exited, EXIT_LIMIT_MS, "the runner's exit");
}

async function ok(runner, command, params = {}) {
  const answer = await send(runner, command, params);
  assert.equal(answer.ok, true, `${command} failed: ${answer.code} ${answer.error}`);
  return answer.result;
}

async function refused(runner, command, params, code) {
  const answer = await send(runner, command, params);
  assert.equal(answer.ok, false, `${command} should fail`);
  assert.equal(answer.code, code, `${command}: ${answer.error}`);
  return answer;
}

// A runner set up for the notes app on a stand-in phone that shows its
// sign-in screen (pictures `png`), started before the file's tests and
// stopped after them. `started({ device, runner })` is told once it is set
// up: a file's before-hooks do not wait for one another.
function useSignInPhone(adb, png, started) {
  let runner;
  test.before(async () => {
    const device = await adb.device({ screen: 'eyeSignIn', size: '1080x2400', png });
    runner = startRunner(adb.vars);
    await ok(runner, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes' });
    started({ device, runner });
  });
  test.after(async () => {
    await stop(runner);
  });
}

// A runner of its own, set up for the notes app on a stand-in phone of its
// own (`device`: the phone's options beside its size), so that no screen was
// read before its first look; `body(runner, phone)`, then the runner stops
// however the look ended.
async function withOwnPhone(adb, device, body) {
  const phone = await adb.device({ size: '1080x2400', ...device });
  const runner = startRunner(adb.vars);
  try {
    await ok(runner, 'configure', { platform: 'android', deviceId: phone.serial, appId: 'com.example.notes' });
    await body(runner, phone);
  } finally {
    await stop(runner);
  }
}

const inside = (point, [x1, y1, x2, y2]) => point.x >= x1 && point.x <= x2 && point.y >= y1 && point.y <= y2;

module.exports = { within, send, stop, ok, refused, inside, useSignInPhone, withOwnPhone, EXIT_LIMIT_MS };
