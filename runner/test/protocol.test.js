'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { Dispatcher, readRequest, commandTimeout } = require('../lib/protocol');
const { RunnerError } = require('../lib/errors');
const { startRunner, RUNNER_ROOT } = require('./helpers');

test('probe mode prints one truthful JSON record', () => {
  const out = execFileSync(process.execPath, [path.join(RUNNER_ROOT, 'runner.js'), '--probe', '--json'], {
    cwd: RUNNER_ROOT,
    encoding: 'utf8',
  });
  const lines = out.trim().split('\n');
  const record = JSON.parse(lines[lines.length - 1]);
  assert.equal(record.protocolVersion, 1);
  assert.equal(record.runnerVersion, require('../package.json').version);
  assert.equal(record.dependencies.playwrightCore, require('playwright-core/package.json').version);
  assert.equal(record.dependencies.agentDevice, require('../lib/android').LAYER_VERSION);
  assert.deepEqual(record.node, {
    version: process.version,
    platform: process.platform,
    arch: process.arch,
    modules: process.versions.modules,
  });
});

test('request lines are read strictly enough to answer them', () => {
  const cases = [
    ['{"id":3,"domain":"browser","command":"observe","script":"1"}', { request: { id: 3, domain: 'browser', command: 'observe', params: { script: '1' } } }],
    ['not json', { error: 'line is not JSON' }],
    ['[1,2]', { error: 'line is not an object' }],
    ['{"id":"7","domain":"a","command":"b"}', { error: 'request has no usable id' }],
    ['{"id":-1,"domain":"a","command":"b"}', { error: 'request has no usable id' }],
    ['{"id":4,"command":"b"}', { id: 4, error: 'request needs a domain and a command' }],
  ];
  for (const [line, expected] of cases) assert.deepEqual(readRequest(line), expected, line);
});

test('the dispatcher answers each request once, with its own time-out and error codes', async (t) => {
  const written = [];
  const process_env = process.env.AGENT_QORVA_COMMAND_TIMEOUT_MS;
  process.env.AGENT_QORVA_COMMAND_TIMEOUT_MS = '100';
  t.after(() => {
    if (process_env === undefined) delete process.env.AGENT_QORVA_COMMAND_TIMEOUT_MS;
    else process.env.AGENT_QORVA_COMMAND_TIMEOUT_MS = process_env;
  });
  const dispatcher = new Dispatcher(
    {
      test: async (command) => {
        if (command === 'hang') return new Promise(() => {});
        if (command === 'nothing') return undefined;
        if (command === 'refuse') throw new RunnerError('refused', 'invalidParams');
        if (command === 'crash') throw new Error('boom\nwith a call log');
        if (command === 'surrogate') return '\ud800x';
        return { echo: command };
      },
    },
    (answer) => written.push(answer),
  );
  for (const [id, command] of ['hang', 'nothing', 'refuse', 'crash', 'surrogate', 'ok'].entries()) {
    await dispatcher.serveOne({ id, domain: 'test', command, params: {} });
  }
  await dispatcher.serveOne({ id: 9, domain: 'docs', command: 'docs.export', params: {} });
  assert.deepEqual(written, [
    { id: 0, ok: false, error: 'no result within 100 ms', code: 'timeout' },
    { id: 1, ok: true, result: null },
    { id: 2, ok: false, error: 'refused', code: 'invalidParams' },
    { id: 3, ok: false, error: 'boom', code: 'failed' },
    { id: 4, ok: true, result: '\ud800x' },
    { id: 5, ok: true, result: { echo: 'ok' } },
    { id: 9, ok: false, error: 'domain docs is not supported', code: 'unsupportedDomain' },
  ]);
  // A lone surrogate leaves as an escape: the line stays well-formed UTF-8.
  assert.equal(JSON.stringify(written[4]), '{"id":4,"ok":true,"result":"\\ud800x"}');
});

test('mobile platforms without a device layer are refused at once, saying why', async (t) => {
  const runner = startRunner();
  t.after(() => runner.child.kill('SIGKILL'));
  const cases = [
    ['devices.list', { platform: 'harmonyos' }, 'platformUnsupported', /hdc/],
    ['devices.list', { platform: 'ios' }, 'platformUnsupported', /xcrun/],
    ['configure', { platform: 'ios', deviceId: 'x', appId: 'com.example.a' }, 'platformUnsupported', /macOS/],
    ['configure', { platform: 'windows-phone' }, 'invalidParams', /android, ios or harmonyos/],
    ['apps.open', { timeoutMs: 1000 }, 'notConfigured', /no device/],
  ];
  for (const [command, params, code, reason] of cases) {
    const started = Date.now();
    const answer = await runner.send('mobile', command, params);
    assert.equal(answer.ok, false);
    assert.equal(answer.code, code);
    assert.match(answer.error, reason);
    assert.ok(Date.now() - started < 5000);
  }
});

test('configuring a device and installing a package get the long time-out', () => {
  assert.equal(commandTimeout('mobile', 'configure'), 290000);
  assert.equal(commandTimeout('mobile', 'apps.install'), 290000);
  assert.equal(commandTimeout('mobile', 'apps.open'), 50000);
  assert.equal(commandTimeout('browser', 'configure'), 50000);
});

test('stdout carries answers only; bad lines are logged, skipped or refused', async (t) => {
  const runner = startRunner();
  t.after(() => runner.child.kill('SIGKILL'));
  runner.writeLine('this is not json');
  runner.writeLine('{"id":5,"command":"launch"}');
  runner.writeLine('');
  const refused = await runner.answer(5);
  assert.deepEqual(refused, { id: 5, ok: false, error: 'request needs a domain and a command', code: 'invalidRequest' });
  const answer = await runner.send('browser', 'fill', { value: 'hunter2-secret' });
  assert.equal(answer.ok, false);
  runner.child.stdin.end();
  assert.deepEqual(await runner.exited, { code: 0, signal: null });
  for (const line of runner.stdoutLines) assert.doesNotThrow(() => JSON.parse(line));
  assert.equal(runner.stdoutLines.length, 2);
  assert.match(runner.stderr(), /ignoring request line/);
  // Parameter values (a fill value can be a password) never reach the log.
  assert.doesNotMatch(runner.stderr(), /hunter2/);
});

test('the runner exits on SIGTERM', async () => {
  const runner = startRunner();
  await runner.send('mobile', 'devices.list', { platform: 'harmonyos' });
  runner.child.kill('SIGTERM');
  assert.deepEqual(await runner.exited, { code: 0, signal: null });
});
