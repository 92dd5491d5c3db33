'use strict';
// Probe mode: one JSON record about this runner and the Node running it.
const { MOBILE_LAYER_VERSION } = require('./mobile');

const PROTOCOL_VERSION = 1;

function dependencyVersion(name) {
  try {
    return require(`${name}/package.json`).version || '';
  } catch {
    return '';
  }
}

function probeRecord() {
  return {
    runnerVersion: require('../package.json').version,
    protocolVersion: PROTOCOL_VERSION,
    dependencies: {
      playwrightCore: dependencyVersion('playwright-core'),
      agentDevice: MOBILE_LAYER_VERSION,
    },
    node: {
      version: process.version,
      platform: process.platform,
      arch: process.arch,
      modules: process.versions.modules,
    },
  };
}

function runProbe(json) {
  const record = probeRecord();
  if (json) {
    process.stdout.write(JSON.stringify(record) + '\n');
  } else {
    process.stdout.write(
      `agent-qorva ${record.runnerVersion} (protocol ${record.protocolVersion}), ` +
        `playwright-core ${record.dependencies.playwrightCore || 'missing'}, ` +
        `node ${record.node.version} ${record.node.platform}-${record.node.arch}\n`,
    );
  }
}

module.exports = { runProbe, probeRecord, PROTOCOL_VERSION };
