'use strict';
// The Android layer: the mobile commands on a device reached through adb.
const { AndroidDevice, listDevices } = require('./device');
const { RunnerError } = require('../errors');

const LAYER_VERSION = 'qorva-android 1.0.0 (adb)';

// One runner process drives at most one device: the one its last
// "configure" named.
// `secrets` (KnownSecrets) is the session's list the device looks for.
function createAndroidLayer(secrets) {
  const device = new AndroidDevice(secrets);
  const commands = {
    'devices.list': () => listDevices(),
    configure: (params) => device.configure(params),
    'apps.install': (params) => device.install(params),
    'apps.open': (params) => device.open(params),
    'apps.openUrl': (params) => device.openUrl(params),
    'capture.snapshot': (params) => device.snapshot(params),
    'capture.screenshot': (params) => device.screenshot(params),
    'interactions.click': (params) => device.click(params),
    'interactions.fill': (params) => device.fill(params),
    'interactions.press': (params) => device.press(params),
    scroll: (params) => device.scroll(params),
  };
  return {
    handle(command, params) {
      const run = commands[command];
      if (!run) throw new RunnerError(`mobile command ${command} is not supported on Android`, 'unsupportedCommand');
      return run(params || {});
    },
    close() {},
  };
}

module.exports = { createAndroidLayer, LAYER_VERSION };
