'use strict';
// Where a text shows a known secret, whatever its case and however much of
// it: a keyboard's suggestion strip shows what was typed so far, a list
// lower-cases it, a style sheet writes it in capitals. A secret is looked
// for case-blind (Unicode case folding), whole, and as any run of at least
// three quarters of it that is no shorter than `minRun` characters; a
// shorter secret only whole.
//
// Every secret's windows of its run length are hashed once; a text is read
// once per distinct run length with a rolling hash and only the windows
// whose hash comes up are compared, so the work grows with the text, not
// with the number of secrets.
//
// `secretWindows` uses nothing outside its own body: the pages of the
// controlled browser run the same code.
function secretWindows(secrets, { minRun = 6, share = 0.75, longest = 4096 } = {}) {
  const BASE = 0x01000193;
  // One code point folded: upper then lower case, so "ß" and "SS", "ſ" and
  // "s", "ς" and "Σ" all meet.
  const foldOne = (c) => {
    if (c.length === 1 && c <= '\x7f') return c.toLowerCase();
    const upper = c.toUpperCase();
    return upper.toLowerCase();
  };
  // The text folded; with `mapped`, also where each folded unit came from
  // in the text (start and end of its code point).
  const fold = (text, mapped) => {
    // eslint-disable-next-line no-control-regex
    if (/^[\x00-\x7f]*$/.test(text)) return { text: text.toLowerCase(), from: null, to: null };
    // The whole text at once folds as each code point alone does, but for
    // the final sigma, the one rule that looks at the letters around.
    if (!mapped) return { text: text.toUpperCase().toLowerCase().replace(/\u03c2/g, '\u03c3'), from: null, to: null };
    let out = '';
    const from = mapped ? [] : null;
    const to = mapped ? [] : null;
    for (let at = 0; at < text.length; ) {
      const point = text.codePointAt(at);
      const width = point > 0xffff ? 2 : 1;
      const folded = foldOne(text.slice(at, at + width));
      out += folded;
      if (mapped) {
        for (let i = 0; i < folded.length; i++) {
          from.push(at);
          to.push(at + width);
        }
      }
      at += width;
    }
    return { text: out, from, to };
  };
  // A secret longer than `longest` (no text a screen shows) is looked for whole.
  const runOf = (length) => (length <= minRun || length > longest ? length : Math.max(minRun, Math.ceil(share * length)));
  const hashOf = (text, start, length) => {
    let h = 0;
    for (let i = start; i < start + length; i++) h = (Math.imul(h, BASE) + text.charCodeAt(i)) >>> 0;
    return h;
  };
  // The secrets folded, and by run length the hashes of their windows,
  // each to the windows with it: a window is a secret's index and the
  // place it starts, one number, so a long secret costs no copies.
  const forms = [];
  const SPAN = 2 ** 24;
  const byLength = new Map();
  let lengths = [];
  const equal = (text, start, form, offset, length) => {
    for (let i = 0; i < length; i++) if (text.charCodeAt(start + i) !== form.charCodeAt(offset + i)) return false;
    return true;
  };
  const add = (secret) => {
    if (typeof secret !== 'string' || secret === '') return;
    const folded = fold(secret, false).text;
    if (folded.length >= SPAN) return;
    const length = runOf(folded.length);
    let windows = byLength.get(length);
    if (!windows) {
      let power = 1;
      for (let i = 1; i < length; i++) power = Math.imul(power, BASE) >>> 0;
      windows = { hashes: new Map(), power };
      byLength.set(length, windows);
      lengths = [...byLength.keys()].sort((a, b) => a - b);
    }
    const index = forms.length;
    forms.push(folded);
    let h = hashOf(folded, 0, length);
    for (let start = 0; start + length <= folded.length; start++) {
      if (start > 0) h = (Math.imul(h - Math.imul(folded.charCodeAt(start - 1), windows.power), BASE) + folded.charCodeAt(start + length - 1)) >>> 0;
      const same = windows.hashes.get(h);
      const known = same && same.some((entry) => equal(folded, start, forms[Math.floor(entry / SPAN)], entry % SPAN, length));
      if (!same) windows.hashes.set(h, [index * SPAN + start]);
      else if (!known) same.push(index * SPAN + start);
    }
  };
  for (const secret of secrets || []) add(secret);
  // Calls `found(start, end)` (folded positions) for each window of a
  // secret the folded text holds; stops when it answers true.
  const scan = (folded, found) => {
    for (const length of lengths) {
      if (length > folded.length) break;
      const { hashes, power } = byLength.get(length);
      let h = hashOf(folded, 0, length);
      for (let start = 0; ; start++) {
        const same = hashes.get(h);
        if (same && same.some((entry) => equal(folded, start, forms[Math.floor(entry / SPAN)], entry % SPAN, length))) {
          if (found(start, start + length)) return true;
        }
        if (start + length >= folded.length) break;
        h = (Math.imul(h - Math.imul(folded.charCodeAt(start), power), BASE) + folded.charCodeAt(start + length)) >>> 0;
      }
    }
    return false;
  };
  return {
    add,
    get empty() {
      return byLength.size === 0;
    },
    // True when the text shows a secret.
    shows(text) {
      if (typeof text !== 'string' || byLength.size === 0 || text === '') return false;
      return scan(fold(text, false).text, () => true);
    },
    // How many windows of secrets the text holds (each place once per run
    // length): a text split in parts holds fewer than the whole.
    count(text) {
      if (typeof text !== 'string' || byLength.size === 0 || text === '') return 0;
      let found = 0;
      scan(fold(text, false).text, () => {
        found += 1;
        return false;
      });
      return found;
    },
    // The parts of the text (start and end in it, in order, merged) that
    // show a secret.
    ranges(text) {
      if (typeof text !== 'string' || byLength.size === 0 || text === '') return [];
      const { text: folded, from, to } = fold(text, true);
      const spans = [];
      scan(folded, (start, end) => {
        spans.push(from ? [from[start], to[end - 1]] : [start, end]);
        return false;
      });
      spans.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      const merged = [];
      for (const span of spans) {
        const last = merged[merged.length - 1];
        if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
        else merged.push([...span]);
      }
      return merged;
    },
  };
}

// The text with every part that shows a secret replaced by `mark`.
function hideRanges(text, ranges, mark) {
  if (!ranges.length) return text;
  let out = '';
  let at = 0;
  for (const [start, end] of ranges) {
    out += text.slice(at, start) + mark;
    at = end;
  }
  return out + text.slice(at);
}

module.exports = { secretWindows, hideRanges };
