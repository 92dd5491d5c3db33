'use strict';
// Diagnostics go to stderr, one line each. Standard output carries protocol
// lines only, and no log line ever carries a command's parameters: a fill
// value can be a password.

function format(fields) {
  return Object.entries(fields || {})
    .filter(([, value]) => value !== undefined && value !== null)
    .map(([key, value]) => `${key}=${String(value).replace(/\s+/g, ' ').slice(0, 200)}`)
    .join(' ');
}

function log(message, fields) {
  const rest = format(fields);
  try {
    process.stderr.write(`agent-qorva: ${message}${rest ? ' ' + rest : ''}\n`);
  } catch {
    // A closed stderr must not end the runner.
  }
}

module.exports = { log };
