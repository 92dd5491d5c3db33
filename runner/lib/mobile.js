'use strict';
// The mobile layer. This runner ships no device tools, so every mobile
// command is refused at once, naming the tool the platform would need,
// rather than waiting for a device that cannot appear.
const { RunnerError } = require('./errors');

const MOBILE_LAYER_VERSION = 'qorva-mobile-0.1.0 (no device tools)';

const TOOLS = { android: 'adb', harmonyos: 'hdc', ios: 'xcrun' };

function missingTool(params) {
  const platform = params && typeof params.platform === 'string' ? params.platform.trim().toLowerCase() : '';
  return TOOLS[platform] || 'adb, hdc and xcrun';
}

async function handleMobile(command, params) {
  throw new RunnerError(`mobile command ${command} unavailable: ${missingTool(params)} not found`, 'toolMissing');
}

module.exports = { handleMobile, MOBILE_LAYER_VERSION };
