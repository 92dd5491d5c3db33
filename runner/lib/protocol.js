'use strict';
// The line protocol: one JSON request per stdin line
// ({"id", "domain", "command", ...parameters}), one answer per request on
// stdout ({"id", "ok", "result"} or {"id", "ok": false, "error", "code"}).
// Requests run one after another in the order received. Every command has
// a time-out of the runner's own, below the server's minute, answered with
// "code": "timeout"; the server can then tell a slow page from a dead runner.
const readline = require('node:readline');
const { RunnerError, codeOf, messageOf } = require('./errors');
const { log } = require('./log');
const { learnVerdicts } = require('./secret_windows');

const DEFAULT_COMMAND_TIMEOUT_MS = 50000;
// Configuring a device (waiting for it to boot) and installing a large
// package on a slow one may legitimately take minutes.
const LONG_COMMAND_TIMEOUT_MS = 290000;
const LONG_COMMANDS = new Set(['configure', 'apps.install']);
const DRAIN_LIMIT_MS = 3000;

function commandTimeout(domain, command) {
  const override = Number(process.env.AGENT_QORVA_COMMAND_TIMEOUT_MS);
  if (Number.isFinite(override) && override > 0) return override;
  return domain === 'mobile' && LONG_COMMANDS.has(command) ? LONG_COMMAND_TIMEOUT_MS : DEFAULT_COMMAND_TIMEOUT_MS;
}

// The request's id when the line is a request at all; the answer needs one.
function readRequest(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { error: 'line is not JSON' };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { error: 'line is not an object' };
  if (!Number.isSafeInteger(value.id) || value.id < 0) return { error: 'request has no usable id' };
  if (typeof value.domain !== 'string' || typeof value.command !== 'string') {
    return { id: value.id, error: 'request needs a domain and a command' };
  }
  const { id, domain, command, secrets, verdicts, ...params } = value;
  // The secrets the runner must keep off every answer and picture. They
  // travel beside the command's parameters and are never logged.
  if (secrets !== undefined && (!Array.isArray(secrets) || secrets.length > 256 || !secrets.every((s) => typeof s === 'string'))) {
    return { id, error: 'secrets must be a list of texts' };
  }
  // How hard each piece of those secrets is to guess, by the server's one
  // estimator: the runner never judges a secret the server knows.
  if (verdicts !== undefined) {
    const plain = verdicts && typeof verdicts === 'object' && !Array.isArray(verdicts);
    if (!plain || !Object.values(verdicts).every((v) => typeof v === 'boolean')) {
      return { id, error: 'verdicts must map texts to true or false' };
    }
    learnVerdicts(verdicts);
  }
  const request = { id, domain, command, params };
  if (secrets && secrets.length) request.secrets = secrets;
  return { request };
}

function writeLine(value) {
  // JSON.stringify escapes lone surrogates, so every line is well-formed UTF-8.
  process.stdout.write(JSON.stringify(value) + '\n');
}

function errorAnswer(id, error) {
  return { id, ok: false, error: messageOf(error), code: codeOf(error) };
}

function withTimeout(work, ms) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new RunnerError(`no result within ${ms} ms`, 'timeout')), ms);
  });
  return Promise.race([work, expired]).finally(() => clearTimeout(timer));
}

class Dispatcher {
  // `handlers` maps a domain to (command, params) => result; `write` takes one answer.
  constructor(handlers, write = writeLine) {
    this.handlers = handlers;
    this.write = write;
  }

  async run(request) {
    const handler = this.handlers[request.domain];
    if (!handler) throw new RunnerError(`domain ${request.domain} is not supported`, 'unsupportedDomain');
    const work = Promise.resolve().then(() => handler(request.command, request.params, { secrets: request.secrets || [] }));
    // A command still running after its time-out goes on in the background;
    // the next request is served all the same.
    work.catch(() => {});
    return withTimeout(work, commandTimeout(request.domain, request.command));
  }

  async serveOne(request) {
    const started = Date.now();
    try {
      const result = await this.run(request);
      this.write({ id: request.id, ok: true, result: result === undefined ? null : result });
      log('command done', { domain: request.domain, command: request.command, ms: Date.now() - started });
    } catch (error) {
      this.write(errorAnswer(request.id, error));
      log('command failed', { domain: request.domain, command: request.command, ms: Date.now() - started, code: codeOf(error) });
    }
  }
}

// A one-shot request (its domain in `oneShot`, sent as the first line)
// makes the runner a single job: the request runs without the command
// time-out, its answer is the last line written, and the runner then ends.
// Whatever goes wrong, even an exception nobody caught, the answer is still
// written, as {"ok": false}.
function runOneShot(handler, request, write) {
  let answered = false;
  const answer = (value) => {
    if (answered) return;
    answered = true;
    write(value);
  };
  const crash = (error) => {
    log('one-shot command crashed', { domain: request.domain, command: request.command, error: messageOf(error) });
    answer(errorAnswer(request.id, error));
    process.exit(1);
  };
  process.on('uncaughtException', crash);
  process.on('unhandledRejection', crash);
  // Standard output carries the answer alone: a library's console output
  // goes to the log.
  for (const name of ['log', 'info', 'debug']) console[name] = (...args) => log(require('node:util').format(...args));
  const started = Date.now();
  return Promise.resolve()
    .then(() => handler(request.command, request.params, { secrets: request.secrets || [] }))
    .then(
      (result) => {
        answer({ id: request.id, ok: true, result: result === undefined ? null : result });
        log('command done', { domain: request.domain, command: request.command, ms: Date.now() - started });
      },
      (error) => {
        answer(errorAnswer(request.id, error));
        log('command failed', { domain: request.domain, command: request.command, ms: Date.now() - started, code: codeOf(error) });
      },
    );
}

// Reads stdin until it ends; `shutdown` closes what the runner holds.
function serve(dispatcher, shutdown, oneShot = {}) {
  let queue = Promise.resolve();
  let stopping = false;
  let linesRead = 0;
  let job = null;
  const stop = (reason, drain) => {
    if (stopping) return;
    stopping = true;
    log('stopping', { reason });
    // At the end of input the requests already read are still answered
    // (briefly bounded), a one-shot job in full; a signal closes at once.
    const drained = job || Promise.race([queue, new Promise((resolve) => setTimeout(resolve, DRAIN_LIMIT_MS))]);
    const pending = drain ? drained : Promise.resolve();
    pending
      .then(() => shutdown())
      .catch(() => {})
      .finally(() => process.exit(0));
  };
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
  input.on('line', (line) => {
    if (stopping || line.trim() === '') return;
    const first = linesRead++ === 0;
    if (job) return;
    const { request, id, error } = readRequest(line);
    if (request && first && Object.hasOwn(oneShot, request.domain)) {
      job = runOneShot(oneShot[request.domain], request, dispatcher.write);
      job.then(() => stop('one-shot answered', true));
      return;
    }
    if (!request) {
      log('ignoring request line', { reason: error });
      if (id !== undefined) dispatcher.write(errorAnswer(id, new RunnerError(error, 'invalidRequest')));
      return;
    }
    queue = queue.then(() => dispatcher.serveOne(request));
  });
  input.on('close', () => stop('stdin closed', true));
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => stop(signal));
  process.stdout.on('error', () => stop('stdout closed'));
}

module.exports = { Dispatcher, serve, readRequest, commandTimeout, runOneShot };
