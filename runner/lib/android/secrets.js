'use strict';
// The secrets an exploration knows: the product's stored credential and
// the sensitive values of its plan's cache (sent by the server beside a
// request, never logged), and what the runner itself typed into a secure
// field. A view whose text holds one of them shows a secret, whatever its
// class or flags say.

// Shorter texts would match ordinary words; the server's history masking skips them too.
const SHORTEST = 4;
const LONGEST = 4096;
const MOST = 256;

class KnownSecrets {
  constructor() {
    this.values = new Set();
  }

  add(list) {
    for (const value of list || []) {
      if (typeof value !== 'string' || value.length < SHORTEST || value.length > LONGEST) continue;
      if (this.values.size >= MOST) return;
      this.values.add(value);
    }
  }

  // True when the text shows one of the secrets.
  shows(text) {
    if (!text || text.length < SHORTEST) return false;
    for (const secret of this.values) {
      if (text.includes(secret)) return true;
    }
    return false;
  }
}

module.exports = { KnownSecrets, SHORTEST };
