#!/usr/bin/env node
'use strict';
// agent-qorva: the runner Qorva's server starts to drive a controlled
// browser, and an Android device through adb.
//
//   node runner.js                 JSON lines on stdin and stdout
//   node runner.js --probe --json  one JSON record about the runner, then exit
const { runProbe } = require('./lib/probe');

function main() {
  if (process.argv.includes('--probe')) {
    runProbe(process.argv.includes('--json'));
    return;
  }
  const { Dispatcher, serve } = require('./lib/protocol');
  const { BrowserController } = require('./lib/browser');
  const { createMobileHandler } = require('./lib/mobile');
  const { log } = require('./lib/log');
  const { handleWithoutSecrets } = require('./lib/sensitive');
  const { sweepOwnedFolders } = require('./lib/browser_temp');

  // The browser folders that runners killed outright left in TMPDIR.
  sweepOwnedFolders().then(
    (removed) => removed.length > 0 && log('removed the browser folders of runners that are gone', { count: removed.length }),
    () => {},
  );

  const browser = new BrowserController();
  const dispatcher = new Dispatcher({
    // No answer or picture of the browser carries the value of a sensitive
    // field, nor a secret the server sent.
    browser: (command, params, context = {}) => handleWithoutSecrets(browser, command, params, context.secrets),
    mobile: createMobileHandler(),
  });
  process.on('unhandledRejection', (error) => log('unhandled rejection', { error: error && error.name }));
  // "docs" is a job of its own: one request, one answer, then the runner ends.
  const docs = (command, params) => require('./lib/docs_export').handleDocs(command, params);
  serve(dispatcher, () => browser.close(), { docs });
  log('ready', { pid: process.pid, node: process.version });
}

main();
