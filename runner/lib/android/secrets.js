'use strict';
// The secrets an exploration knows: the product's stored credential and
// the sensitive values of its plan's cache (sent by the server beside a
// request, never logged), and what the runner itself typed into a secure
// field. A view whose text reveals one of them (as the matcher reads a
// text: in any case, in groups, three quarters of it where that is hard
// to guess) shows a secret, whatever its class or flags say.
//
// Every secret the server sends is held: the server sends each one once, so
// one left out would never be looked for again. Past the bound below the
// runner refuses every command from then on rather than answer with a
// secret it no longer looks for.
const { RunnerError } = require('../errors');
const { judgedSecretWindows } = require('../secret_windows');

// Shorter texts would match ordinary words; the server's history masking skips them too.
const SHORTEST = 4;
// Far more than any session holds; the bound keeps a runner's memory in check.
const MOST = 100000;
const MOST_CHARS = 8 * 1024 * 1024;

class KnownSecrets {
  constructor() {
    this.values = new Set();
    // The windows of every secret, hashed once: a text is read once per run length.
    this.windows = judgedSecretWindows([]);
    this.chars = 0;
    this.overflowed = false;
    // Each secret in its match form: a field's whole value that is one.
    this.wholes = new Set();
  }

  get size() {
    return this.values.size;
  }

  // `met`: values the runner typed itself (see secretWindows).
  add(list, { met = false } = {}) {
    for (const value of list || []) {
      if (typeof value !== 'string' || value.length < SHORTEST || this.values.has(value)) continue;
      if (this.values.size >= MOST || this.chars + value.length > MOST_CHARS) this.overflowed = true;
      this.check();
      this.values.add(value);
      this.wholes.add(this.windows.fold(value));
      this.chars += value.length;
      // A screen may show it composed ("ä") or decomposed ("a" and its
      // combining mark): the same on the screen, so both are looked for.
      for (const form of new Set([value, value.normalize('NFC'), value.normalize('NFD')])) {
        if (form.length >= SHORTEST) this.windows.add(form, { met });
      }
    }
  }

  // Refuses the command once a secret could not be held.
  check() {
    if (this.overflowed) {
      throw new RunnerError('the runner holds no more secrets of this session: start the exploration again', 'tooManySecrets');
    }
  }

  // Where the text shows one of the secrets (start and end, in order).
  ranges(text) {
    if (!text || this.values.size === 0) return [];
    return this.windows.ranges(text);
  }

  // True when the text, whole, is one of the secrets (as the matchers fold
  // it). A text field's whole value read so is the credential's value: the
  // field is where the credential stands (a login's e-mail field), however
  // easy the value is to guess; the same word in a view's text is read by
  // the matcher's rules of place.
  isWhole(text) {
    if (!text || text.length < SHORTEST || this.values.size === 0) return false;
    return this.wholes.has(this.windows.fold(text.trim()));
  }

  // True when the text shows one of the secrets, in any case, or a run of three quarters of one.
  shows(text) {
    if (!text || text.length < SHORTEST || this.values.size === 0) return false;
    return this.windows.shows(text);
  }
}

module.exports = { KnownSecrets, SHORTEST };
