'use strict';

// A failure the runner answers with {"ok": false, "error", "code"}.
class RunnerError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

// The answer code of an unexpected failure: Playwright's own time-outs of
// an element wait are action failures, not the runner's time-out.
function codeOf(error) {
  if (error instanceof RunnerError) return error.code;
  if (error && error.name === 'TimeoutError') return 'actionTimeout';
  return 'failed';
}

// The first line of an error's message, without Playwright's call log.
function messageOf(error) {
  const text = error && error.message ? String(error.message) : String(error);
  return text.split('\n')[0].slice(0, 500);
}

module.exports = { RunnerError, codeOf, messageOf };
