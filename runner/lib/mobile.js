'use strict';
// The mobile layer: each command goes to the layer of its device's
// platform. Android is driven through adb; HarmonyOS and iOS are refused
// with the reason, at once, rather than waiting for a device that cannot
// appear.
const { RunnerError } = require('./errors');
const { createAndroidLayer, LAYER_VERSION } = require('./android');
const { KnownSecrets } = require('./android/secrets');

const MOBILE_LAYER_VERSION = LAYER_VERSION;

const REFUSED = {
  harmonyos: 'HarmonyOS devices are not supported: their tool hdc is not available for this system',
  ios: 'iOS devices are not supported: they need Xcode (xcrun) on macOS',
};

function platformOf(params) {
  return params && typeof params.platform === 'string' ? params.platform.trim().toLowerCase() : '';
}

function createMobileHandler() {
  let android = null;
  let configured = null;
  // One list of the session's secrets, whichever layer is made when.
  const known = new KnownSecrets();
  const layer = (platform) => {
    if (platform === 'android') {
      if (!android) android = createAndroidLayer(known);
      return android;
    }
    if (REFUSED[platform]) throw new RunnerError(REFUSED[platform], 'platformUnsupported');
    throw new RunnerError('the platform must be android, ios or harmonyos', 'invalidParams');
  };
  return async function handleMobile(command, params, context = {}) {
    // Every secret is learnt before the command runs, so a device configured
    // later knows them too; one that cannot be held refuses the command.
    known.add(context.secrets || []);
    known.check();
    if (command === 'devices.list') return layer(platformOf(params)).handle(command, params);
    if (command === 'configure') {
      const chosen = layer(platformOf(params));
      const result = await chosen.handle(command, params);
      configured = chosen;
      return result;
    }
    if (!configured) throw new RunnerError('no device is configured', 'notConfigured');
    return configured.handle(command, params);
  };
}

module.exports = { createMobileHandler, MOBILE_LAYER_VERSION, REFUSED };
