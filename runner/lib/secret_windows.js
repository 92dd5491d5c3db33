'use strict';
// Where a text shows a known secret as a reader reads it. Both the secret
// and the text are folded alike before they are compared, as the server
// folds them: Unicode NFKC (full-width Latin, ligatures), then full case
// folding ("ß" meets "SS"), with the four i's (I, i, İ, ı, and i with a
// combining dot) taken as one letter, so Turkish capitals meet their small
// letters. Dashes, dots, slashes and the invisible characters (zero-width
// ones, the soft hyphen, the marks and isolates of direction) are left
// out; white space only between two groups that both hold a digit: "4111
// 1111" shows "41111111", "K7QP-X2M9" shows "K7QPX2M9", "let me in" stays
// three words. A match covers the whole grouped run of the original text,
// separators included.
//
// Not every match reveals a secret: only what cannot occur by chance in a
// writer's text does. A secret hard to guess counts whole or inside a
// longer word, a part of it (a run of at least three quarters, never
// shorter than `minRun`) where that part is hard to guess too, and so does
// a secret's base64 spelling (alone or in a "user:password" pair). An easy
// secret (an ordinary word such as "admin" or "Password1", a PIN, a
// username) counts only as the credential's value, in its own case: a whole word (Unicode's
// word rules, Intl.Segmenter) that is the whole text of its node or line,
// or that follows a word naming a credential ("Password: letmein", "enter
// the PIN 2024", "用户名 support"); a long one not all letters (a card
// number) as a whole word anywhere. An e-mail address counts only whole:
// its domain is everyone's at that product. How hard a piece (folded) is
// to guess is `judge(piece)`'s answer (true, false, or undefined when it
// is not known yet: then the piece counts, and `pending` names it so the
// caller can judge it and look again). Each piece is judged once, where a
// text first holds it, never per text.
//
// Every secret's windows are hashed once, filed by their first
// characters; a text is read once per anchor length (at most `minRun`)
// and only the windows whose hashes come up are compared, so the work
// grows with the text, not with the number of secrets.
//
// `secretWindowsWith` uses nothing outside its own body: the pages of the
// controlled browser run the same code. The words that name a credential
// come in with the options (`cues`, the runner's credential_cues.json,
// which the server's matcher is built from too); `secretWindows` hands
// them in itself.
function secretWindowsWith(secrets, { minRun = 6, share = 0.75, longest = 4096, judge = null, cues }) {
  const BASE = 0x01000193;
  const MARK = /\p{M}/u;
  const WIDE_SEPARATOR = /[\p{Pd}\u2212\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff\u00ad]/u;
  const SPACE = /[\p{Zs}\u2028\u2029\t\n\v\f\r]/u;
  const DIGIT = /\p{Nd}/u;
  const IN_MAILBOX = /^[._%+\-]$/;
  const ONLY_LETTERS = /^[\p{L}\p{M}]+$/u;
  const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;
  // The longest run judged; a longer secret is a token, found by its runs
  // wherever it stands (as the server finds it).
  const LONGEST_JUDGED = 64;
  // An easy secret this long and not all letters (a card number) is no word
  // a writer writes by chance.
  const LONGEST_CHANCE_WORD = 12;
  // A base64 spelling shorter than this could be met by chance in encoded data.
  const SHORTEST_ENCODED = 8;
  // Secrets of fewer bytes (UTF-8) are not looked for, as on the server.
  const SHORTEST_SECRET = 4;
  const utf8Length = (text) => new TextEncoder().encode(text).length;
  // A value the runner met, made of fewer letters than this, is a word every
  // page holds: only where it stands as the value.
  const SHORTEST_WORD = 5;
  const separator = (unit) => {
    const c = unit.charCodeAt(0);
    if (c < 0x80) return c === 0x2d || c === 0x2e || c === 0x2f;
    return WIDE_SEPARATOR.test(unit);
  };
  // A dot or a slash between two ASCII digits is part of the number
  // ("20.25", "11/11"): a price or a date is no PIN 2025 or 1111. The
  // server's rule is the same.
  const digitAt = (text, at) => {
    const c = text.charCodeAt(at);
    return c >= 0x30 && c <= 0x39;
  };
  const inNumber = (text, at) => at > 0 && digitAt(text, at - 1) && digitAt(text, at + 1);
  const space = (unit) => {
    const c = unit.charCodeAt(0);
    if (c < 0x80) return c === 0x20 || (c >= 9 && c <= 13);
    return SPACE.test(unit);
  };
  // One character (a code point and the marks after it) folded.
  const foldCluster = (cluster) => {
    let folded = cluster.normalize('NFKC').toUpperCase().toLowerCase();
    if (folded.includes('\u0131')) folded = folded.replace(/\u0131/g, 'i');
    if (folded.includes('i\u0307')) folded = folded.replace(/i\u0307/g, 'i');
    return folded.normalize('NFC');
  };
  // The blanks of a folded text: one between two groups of a code or a
  // number (`joins`) is left out, the groups read as one; every other
  // stays (the words of a sentence stay words); none at the ends.
  const ALNUM = /[\p{L}\p{N}\p{M}]/u;
  // The letters and digits at one end of a group: whether they hold a
  // digit, and how many they are.
  const endRun = (group, atEnd) => {
    const run = { digit: false, characters: 0 };
    const n = group.length;
    for (let k = 0; k < n; k++) {
      let at = atEnd ? n - 1 - k : k;
      let c = group.charCodeAt(at);
      let unit;
      if (c < 0x80) {
        const digit = c >= 0x30 && c <= 0x39;
        if (!digit && !((c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a))) break;
        if (digit) run.digit = true;
        run.characters += 1;
        continue;
      }
      // A pair of surrogates is one character.
      if (atEnd && c >= 0xdc00 && c < 0xe000 && at > 0) {
        at -= 1;
        k += 1;
        unit = group.slice(at, at + 2);
      } else if (!atEnd && c >= 0xd800 && c < 0xdc00 && at + 1 < n) {
        k += 1;
        unit = group.slice(at, at + 2);
      } else {
        unit = group[at];
      }
      c = 0;
      if (!ALNUM.test(unit)) break;
      if (DIGIT.test(unit)) run.digit = true;
      run.characters += 1;
    }
    return run;
  };
  // Two groups are a code's or a number's: one side holds a digit, and
  // each side holds one or is a short group ("WD" of "K7QP X2M9 WD") or a mark;
  // "Summer 2024" and "let me in" are words. The server's rule is the same.
  const SHORT_GROUP = 4;
  // An empty run: the blank touches a mark of the code ("Kq7 #s3c").
  const codeLike = (run) => run.digit || run.characters <= SHORT_GROUP;
  const joins = (before, after) => (before.digit || after.digit) && codeLike(before) && codeLike(after);
  // The places are kept in typed arrays and the text in parts joined once:
  // a long snapshot is folded with its places wherever it holds a window.
  const closeSpaces = (out, from, to) => {
    if (!out.includes(' ')) return { text: out, from, to };
    const parts = [];
    const f = from ? new Int32Array(out.length) : null;
    const t = to ? new Int32Array(out.length) : null;
    let k = 0;
    let previous = null;
    let first = true;
    for (let start = 0; start <= out.length; ) {
      let end = out.indexOf(' ', start);
      if (end < 0) end = out.length;
      if (end > start) {
        const group = out.slice(start, end);
        if (!first && !joins(previous, endRun(group, false))) {
          parts.push(' ');
          if (f) {
            f[k] = from[start - 1];
            t[k] = to[start - 1];
          }
          k += 1;
        }
        parts.push(group);
        if (f) {
          for (let i = start; i < end; i++, k++) {
            f[k] = from[i];
            t[k] = to[i];
          }
        } else {
          k += end - start;
        }
        previous = endRun(group, true);
        first = false;
      }
      start = end + 1;
    }
    return { text: parts.join(''), from: f && f.subarray(0, k), to: t && t.subarray(0, k) };
  };
  // An ASCII text (and the zero-width spaces between pieces read
  // together) folded with its places: one unit a character, none grows.
  const foldAscii = (text) => {
    const lower = text.toLowerCase();
    const n = lower.length;
    const from = new Int32Array(n);
    const to = new Int32Array(n);
    const parts = [];
    let k = 0;
    let run = 0;
    let lastSpace = false;
    for (let at = 0; at < n; at++) {
      const c = lower.charCodeAt(at);
      const blank = c === 0x20 || (c >= 9 && c <= 13);
      if (c === 0x2d || ((c === 0x2e || c === 0x2f) && !inNumber(lower, at)) || c === 0x200b || blank) {
        if (at > run) parts.push(lower.slice(run, at));
        run = at + 1;
        if (!blank) continue;
        if (lastSpace) {
          to[k - 1] = at + 1;
          continue;
        }
        parts.push(' ');
        lastSpace = true;
      } else {
        lastSpace = false;
      }
      from[k] = at;
      to[k] = at + 1;
      k += 1;
    }
    if (n > run) parts.push(lower.slice(run, n));
    return closeSpaces(parts.join(''), from.subarray(0, k), to.subarray(0, k));
  };
  // The text folded with its separators left out, and with `mapped`
  // where each folded unit came from in the text (start and end of its
  // character): only a text that holds a window needs that.
  // eslint-disable-next-line no-control-regex
  // (The zero-width space too: pieces read together are joined by it.)
  const ASCII = /^[\x00-\x7f\u200b]*$/;
  const fold = (text, mapped = true) => {
    if (ASCII.test(text)) {
      if (mapped) return foldAscii(text);
      return closeSpaces(text.toLowerCase().replace(/[\-\u200b]|(?<![0-9])[./]|[./](?![0-9])/g, '').replace(/[ \t\n\v\f\r]+/g, ' '), null, null);
    }
    // Built in parts and joined once: a string grown a unit at a time and
    // asked for its last unit is copied whole at each ask.
    const units = [];
    let lastSpace = false;
    const from = mapped ? [] : null;
    const to = mapped ? [] : null;
    const n = text.length;
    for (let at = 0; at < n; ) {
      const c = text.charCodeAt(at);
      let end = at + (c >= 0xd800 && c < 0xdc00 && at + 1 < n ? 2 : 1);
      while (end < n && text.charCodeAt(end) >= 0x300) {
        const next = text.codePointAt(end);
        const width = next > 0xffff ? 2 : 1;
        if (!MARK.test(text.slice(end, end + width))) break;
        end += width;
      }
      const folded = end === at + 1 && c < 0x80 ? (c >= 0x41 && c <= 0x5a ? String.fromCharCode(c + 32) : text[at]) : foldCluster(text.slice(at, end));
      for (let i = 0; i < folded.length; i++) {
        if (separator(folded[i]) && !((c === 0x2e || c === 0x2f) && inNumber(text, at))) continue;
        if (space(folded[i])) {
          if (lastSpace) {
            if (mapped) to[to.length - 1] = end;
            continue;
          }
          units.push(' ');
          lastSpace = true;
        } else {
          units.push(folded[i]);
          lastSpace = false;
        }
        if (mapped) {
          from.push(at);
          to.push(end);
        }
      }
      at = end;
    }
    return closeSpaces(units.join(''), from, to);
  };
  const compact = (text) => fold(text, false).text;
  // Where each unit of `folded` (the folded ASCII `text`) came from, read
  // off both side by side: a kept character is its own, a blank is the
  // run of blanks (and separators among them) it stands for, and a blank
  // left out between two groups is passed.
  const placesAscii = (text, folded) => {
    const n = folded.length;
    const m = text.length;
    const from = new Int32Array(n);
    const to = new Int32Array(n);
    const dropped = (c, at) => c === 0x2d || ((c === 0x2e || c === 0x2f) && !inNumber(text, at)) || c === 0x200b;
    const blank = (c) => c === 0x20 || (c >= 9 && c <= 13);
    let k = 0;
    for (let i = 0; i < m && k < n; ) {
      const c = text.charCodeAt(i);
      if (dropped(c, i)) {
        i += 1;
      } else if (blank(c)) {
        let j = i;
        let last = i;
        for (; j < m; j++) {
          const d = text.charCodeAt(j);
          if (blank(d)) last = j;
          else if (!dropped(d, j)) break;
        }
        if (folded.charCodeAt(k) === 0x20) {
          from[k] = i;
          to[k] = last + 1;
          k += 1;
        }
        i = j;
      } else {
        from[k] = i;
        to[k] = i + 1;
        k += 1;
        i += 1;
      }
    }
    return { text: folded, from, to };
  };
  // A text's own characters without its separators and blanks, in its own case.
  const ownCase = (text) => [...text.normalize('NFKC')].filter((unit) => !separator(unit) && !space(unit)).join('');
  // Word boundaries by Unicode's rules (UAX #29, with the dictionaries of
  // scripts written without spaces): "Password1" is a word of
  // "您的临时密码是Password1", "admin" none of "Administrator".
  const words = typeof Intl === 'object' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'word' }) : null;
  const isWordRun = (text, start, end) => {
    if (!words) return true;
    const AROUND = 48;
    const from = Math.max(0, start - AROUND);
    const window = text.slice(from, Math.min(text.length, end + AROUND));
    const boundaries = new Set([0, window.length]);
    for (const segment of words.segment(window)) boundaries.add(segment.index);
    // A colon (and its full-width and small forms) parts two words, as
    // ICU's root rules (the server's) have it; some segmenters hold
    // "Password:letmein" as one word.
    const COLONS = ':\uff1a\ufe55';
    const colonAt = (at) => (at < text.length && COLONS.includes(text[at])) || (at > 0 && COLONS.includes(text[at - 1]));
    return (start === 0 || boundaries.has(start - from) || colonAt(start)) && (boundaries.has(end - from) || colonAt(end));
  };
  // An ASCII letter or digit beside one of the run's own ends: no word
  // ends there by Unicode's rules (letters and digits hold together), told
  // without asking them ("2024" in "20245" or "Step 120241").
  const asciiWordUnit = (c) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
  const glued = (text, start, end) =>
    (start > 0 && asciiWordUnit(text.charCodeAt(start - 1)) && asciiWordUnit(text.charCodeAt(start))) ||
    (end < text.length && asciiWordUnit(text.charCodeAt(end)) && asciiWordUnit(text.charCodeAt(end - 1)));
  // The kinds of credential, as bits: a cue names one, an easy value may
  // be the value of some, by its shape (as the server tells them): a
  // mailbox is a login; digits alone a PIN, a code, a password or a user
  // id; anything with a letter a password or a username.
  const KINDS = { password: 1, pin: 2, username: 4, code: 8 };
  const kindsOf = (secret, form) => {
    if (EMAIL.test(secret.trim())) return KINDS.username;
    return /^[0-9]+$/.test(form) ? KINDS.password | KINDS.pin | KINDS.username | KINDS.code : KINDS.password | KINDS.username;
  };
  // The words that join a cue to its value (" is", ":", "是"), and the
  // verbs that bind a cue named after them ("enter the ", "type your "),
  // those that end in a blank; compared with the end of the folded text
  // before the value.
  const BETWEEN = cues.links.filter((link) => !link.endsWith(' '));
  const VERBS = cues.links.filter((link) => link.endsWith(' '));
  // The words that name a credential of each kind, each in its match form,
  // as the server compares it, folded once where a text first asks. Only
  // words that name a credential and nothing else are cues ("account",
  // "code" or "pass" also label a menu, an error, a ticket). A cue that
  // ends in a link ("sign in as") binds its value by itself.
  let cueForms = null;
  const cueList = () => cueForms || (cueForms = Object.keys(KINDS).flatMap((kind) => (cues[kind] || []).map((word) => {
    const form = compact(word);
    return { form, kind: KINDS[kind], binds: BETWEEN.some((link) => form.length > link.length && form.endsWith(link)) };
  })));
  // The cue found at `at` of `folded` begins a word: after a blank or an
  // ASCII mark, or where it or the character before it is of a script
  // written without spaces (from U+3000 on): "您的password", "•用户名". The
  // server's rule is the same.
  // The match form joins a group with a digit to a short word after it
  // ("Step 2 User name" reads "step2user name"): a cue that begins with a
  // letter right after a digit began a word of its own there.
  const cueEdge = (folded, at) => {
    if (at === 0) return true;
    const c = folded[at - 1];
    if (/[0-9]/.test(c)) return /[a-z]/.test(folded[at]);
    return (c < '\x80' && !/[a-z0-9]/.test(c)) || c >= '\u3000' || (c >= '\x80' && folded[at] >= '\u3000');
  };
  const cueEnding = (folded, kinds) => cueList().find((cue) => (cue.kind & kinds) !== 0 && folded.endsWith(cue.form) && cueEdge(folded, folded.length - cue.form.length));
  // The marks that neither bind a value nor part it from its cue.
  const MARKS = /[ "'`*_(\[{<>\-,\\“”「」『』‘’«»]+$/u;
  const stripMarks = (folded) => folded.replace(MARKS, '');
  // The raw text around a value, read mark by mark: blanks and emphasis
  // are soft; a quote (with the backslashes that escape it in a JSON text)
  // may bind; a line break, its JSON escape or a zero-width space (between
  // pieces read together) parts a label from the value beside it.
  const QUOTES = '"\'“”‘’«»「」『』';
  const soft = (c) => c === ' ' || c === '\t' || c === '*' || c === '_' || c === '`';
  const quoteBefore = (text, at) => {
    if (at === 0 || !QUOTES.includes(text[at - 1])) return 0;
    let width = 1;
    while (at > width && text[at - width - 1] === '\\') width += 1;
    return width;
  };
  const quoteAfter = (text, at) => {
    let width = 0;
    while (at + width < text.length && text[at + width] === '\\') width += 1;
    return at + width < text.length && QUOTES.includes(text[at + width]) ? width + 1 : 0;
  };
  const softBefore = (text, at) => {
    let width = 0;
    for (;;) {
      if (at > width && soft(text[at - width - 1])) width += 1;
      else if (at >= width + 2 && text[at - width - 1] === 't' && text[at - width - 2] === '\\') width += 2;
      else return width;
    }
  };
  const breakBefore = (text, at) => {
    if (at === 0) return 0;
    const c = text[at - 1];
    if (c === '\n' || c === '\r' || c === '\u200b') return 1;
    if (at >= 2 && (c === 'n' || c === 'r') && text[at - 2] === '\\') {
      let width = 2;
      while (at > width && text[at - width - 1] === '\\') width += 1;
      return width;
    }
    return 0;
  };
  // Nothing but soft marks and quotes from `at` to the end of the value's
  // line or piece.
  const fillsToEnd = (text, at) => {
    while (at < text.length && (soft(text[at]) || text[at] === '\\')) {
      if (text[at] === '\\' && at + 1 < text.length && 'nr"'.includes(text[at + 1])) break;
      at += text[at] === '\\' && text[at + 1] === 't' ? 2 : 1; // a JSON escape of a tab
    }
    if (at >= text.length || text[at] === '\n' || text[at] === '\r' || text[at] === '\u200b' || quoteAfter(text, at) > 0) return true;
    return text[at] === '\\' && at + 1 < text.length && (text[at + 1] === 'n' || text[at + 1] === 'r');
  };
  // A snapshot line's node ("- text: ", "- button [ref=e3]: ", "- heading \"").
  const NODE = /^[ \t]*- [A-Za-z0-9_-]+(?: \[[^\]]*\])*(?:: | "|:$)/;
  // The label that ends at `end` is the whole of its line or piece (after
  // a snapshot's node): a cue of `kinds`, with a link or alone.
  const labelAlone = (text, end, kinds) => {
    for (;;) {
      end -= softBefore(text, end);
      const quote = quoteBefore(text, end);
      if (quote === 0) break;
      end -= quote;
    }
    let start = end;
    // The line begins after a break, or after the quote that opens a JSON
    // string (an apostrophe is a word's: "nom d'utilisateur").
    while (start > 0 && breakBefore(text, start) === 0 && text[start - 1] !== '"') start -= 1;
    let line = text.slice(start, end);
    const node = NODE.exec(line);
    if (node) line = line.slice(node[0].length);
    let label = stripMarks(compact(line));
    let cue = cueEnding(label, kinds);
    if (!cue) {
      const link = BETWEEN.find((word) => label.endsWith(word));
      if (link) label = stripMarks(label.slice(0, label.length - link.length));
      cue = cueEnding(label, kinds);
    }
    return !!cue && stripMarks(label.slice(0, label.length - cue.form.length)) === '';
  };
  // The value fills three pieces or more read together, each wholly its
  // own (a code shown a character a box): no writer's text is laid out a
  // few characters a view, so the layout is the credential's place.
  const codeInBoxes = (text, start, end) => {
    let pieces = 1;
    for (let at = text.indexOf('\u200b', start); at >= 0 && at < end; at = text.indexOf('\u200b', at + 1)) pieces += 1;
    if (pieces < 3) return false;
    const first = start - softBefore(text, start);
    return (first === 0 || breakBefore(text, first) > 0) && fillsToEnd(text, end);
  };
  // The JSON string that begins after `at` is the member "value" of its
  // object ({"value":"…"}, escaped once or twice): a field's value in an
  // answer, or what an action typed into one. The field is the credential's
  // place. The server's rule is the same.
  const valueMember = (text, at) => {
    const skipBlanks = () => {
      while (at > 0 && (text[at - 1] === ' ' || text[at - 1] === '\t')) at -= 1;
    };
    const skipQuote = () => {
      if (at === 0 || text[at - 1] !== '"') return false;
      at -= 1;
      while (at > 0 && text[at - 1] === '\\') at -= 1;
      return true;
    };
    skipBlanks();
    if (at === 0 || text[at - 1] !== ':') return false;
    at -= 1;
    skipBlanks();
    if (!skipQuote() || !text.slice(0, at).endsWith('value')) return false;
    at -= 5;
    return skipQuote();
  };
  // The easy value at [start, end) stands as the value of a credential of
  // one of `kinds`. The sign read is a cue of its own kind right before
  // it, bound to it: by a link (": ", " is ", "是", "="), by quotes around
  // the value, by a verb before the cue ("enter the PIN 2025"), by the cue
  // itself ("signed in as admin"), or as a label beside it (a line or a
  // piece of a screen of its own, the value filling the next). What the
  // sign can also mean: a cue word before an ordinary word ("the password
  // reset", "パスワード2025年版"): without a binding mark, or across a line
  // break with more than the value on its line, the word stays the
  // writer's. The server's rule is the same.
  const boundToCue = (text, start, end, kinds, pastNode) => {
    let at = start - softBefore(text, start);
    let quoted = false;
    const quote = quoteBefore(text, at);
    if (quote > 0) {
      let after = end;
      while (after < text.length && soft(text[after])) after += 1;
      if (quoteAfter(text, after) > 0) {
        quoted = true;
        at -= quote;
        if (text[at + quote - 1] === '"' && valueMember(text, at)) return true;
      }
    }
    let broke = false;
    for (;;) {
      at -= softBefore(text, at);
      const width = breakBefore(text, at);
      if (width === 0) {
        // A snapshot's node before the value ("- text: letmein") is no
        // text of its line: the value is the node's.
        let line = at;
        while (line > 0 && at - line < 64 && breakBefore(text, line) === 0) line -= 1;
        const node = line < at ? NODE.exec(text.slice(line, at)) : null;
        if (!pastNode || !node || node[0].length !== at - line) break;
        pastNode = false;
        at = line;
        continue;
      }
      broke = true;
      at -= width;
    }
    if (broke && !fillsToEnd(text, end)) return false;
    let before = stripMarks(compact(text.slice(Math.max(0, at - 64), at)));
    const bound = cueEnding(before, kinds);
    if (bound && bound.binds) return true;
    const link = BETWEEN.find((word) => before.endsWith(word));
    if (link) before = stripMarks(before.slice(0, before.length - link.length));
    const cue = cueEnding(before, kinds);
    if (!cue) return false;
    if (link || quoted) return true;
    const lead = before.slice(0, before.length - cue.form.length);
    if (VERBS.some((verb) => lead.endsWith(verb) && cueEdge(lead, lead.length - verb.length))) return true;
    return broke && labelAlone(text, at, kinds);
  };
  // A list item's or a node's own words first ("- Password: letmein"),
  // then the node's value beside the label above it.
  const standsAsValue = (text, start, end, kinds) =>
    codeInBoxes(text, start, end) || boundToCue(text, start, end, kinds, false) || boundToCue(text, start, end, kinds, true);
  // The base64 texts that show a secret wherever it stands in encoded
  // bytes, a "user:password" pair of an "Authorization: Basic" line among
  // them: the secret alone, the secret and the pair's colon (the user), and
  // the secret after the colon at each of the three places of a group of
  // three bytes (the password), in the standard alphabet and the URL's;
  // only characters its bytes alone decide.
  const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const encoded = (bytes) => {
    let out = '';
    for (let i = 0; i < bytes.length; i += 3) {
      const n = Math.min(3, bytes.length - i);
      const group = (bytes[i] << 16) | ((n > 1 ? bytes[i + 1] : 0) << 8) | (n > 2 ? bytes[i + 2] : 0);
      for (let k = 0; k < n + 1; k++) out += B64[(group >> (18 - 6 * k)) & 0x3f];
    }
    return out;
  };
  const base64Spellings = (secret) => {
    const bytes = [...new TextEncoder().encode(secret)];
    const colon = 0x3a;
    const user = encoded([...bytes, colon]);
    const standard = [
      encoded(bytes),
      (bytes.length + 1) % 3 !== 0 ? user.slice(0, -1) : user,
      encoded([colon, ...bytes]),
      encoded([0, colon, ...bytes]).slice(2),
      encoded(bytes).slice(0, Math.floor((bytes.length * 4) / 3)),
    ];
    // And each in the URL's alphabet ("-" and "_" for "+" and "/"), where it differs.
    const url = standard.map((spelling) => spelling.replace(/\+/g, '-').replace(/\//g, '_')).filter((spelling, i) => spelling !== standard[i]);
    return [...standard, ...url];
  };
  // A secret longer than `longest` (no text a screen shows) is looked for whole.
  const runOf = (length) => (length <= minRun || length > longest ? length : Math.max(minRun, Math.ceil(share * length)));
  const hashOf = (text, start, length) => {
    let h = 0;
    for (let i = start; i < start + length; i++) h = (Math.imul(h, BASE) + text.charCodeAt(i)) >>> 0;
    return h;
  };
  // The secrets as given and folded, and their windows: a window is a
  // secret's index and the place it starts, one number, so a long secret
  // costs no copies. A window as long as its secret is the whole secret;
  // a longer secret's windows are its runs, and its first run leads to
  // the whole.
  const originals = [];
  const kinds = [];
  const forms = [];
  const emails = [];
  const encodings = [];
  const seen = [];
  const SPAN = 2 ** 24;
  // Where a window may begin, one bit for each hash of its anchor (its
  // highest bits): most places of a text are passed by one look at the
  // bit, never asking the table.
  const ANCHOR_BITS = 20;
  const byLength = new Map();
  let lengths = [];
  const pending = new Set();
  const verdicts = new Map();
  // How hard a piece (folded) is to guess: the judge's verdict, asked
  // once. A token's runs are a secret's own wherever they stand.
  const hard = (text) => {
    if (text.length > LONGEST_JUDGED) return true;
    if (verdicts.has(text)) return verdicts.get(text);
    const verdict = judge ? judge(text) : undefined;
    if (verdict === undefined) pending.add(text);
    else verdicts.set(text, verdict);
    return verdict;
  };
  const equal = (text, start, form, offset, length) => {
    for (let i = 0; i < length; i++) if (text.charCodeAt(start + i) !== form.charCodeAt(offset + i)) return false;
    return true;
  };
  // Windows are filed by their anchor (their first `minRun` characters,
  // or the whole of a shorter window), then by their length and their
  // hash: a text is read once per anchor length (never more than
  // `minRun`), and where an anchor comes up, each length filed under it
  // costs one look-up, however many secrets share it.
  const windowsOf = (anchor) => {
    let windows = byLength.get(anchor);
    if (!windows) {
      let power = 1;
      for (let i = 1; i < anchor; i++) power = Math.imul(power, BASE) >>> 0;
      windows = { anchors: new Map(), power, bits: new Int32Array(1 << (ANCHOR_BITS - 5)) };
      byLength.set(anchor, windows);
      lengths = [...byLength.keys()].sort((a, b) => a - b);
    }
    return windows;
  };
  const put = (index, length, first) => {
    const form = forms[index];
    const anchor = Math.min(minRun, length);
    const { anchors, bits } = windowsOf(anchor);
    for (let start = 0; start + length <= (first ? length : form.length); start++) {
      const a = hashOf(form, start, anchor);
      bits[a >>> (37 - ANCHOR_BITS)] |= 1 << ((a >>> (32 - ANCHOR_BITS)) & 31);
      let filed = anchors.get(a);
      if (!filed) anchors.set(a, (filed = { lengths: [], byLength: new Map() }));
      let hashes = filed.byLength.get(length);
      if (!hashes) {
        filed.byLength.set(length, (hashes = new Map()));
        filed.lengths.push(length);
      }
      const h = hashOf(form, start, length);
      const same = hashes.get(h);
      const known = same && same.some((entry) => Math.floor(entry / SPAN) === index && equal(form, start, form, entry % SPAN, length));
      if (!same) hashes.set(h, [index * SPAN + start]);
      else if (!known) same.push(index * SPAN + start);
    }
  };
  const file = (secret, form, email, encoding, met) => {
    const index = forms.length;
    kinds.push(kindsOf(secret, form));
    originals.push(secret);
    forms.push(form);
    emails.push(email);
    encodings.push(encoding);
    seen.push(met);
    // Only the runs are hashed: a whole secret in a text holds its first
    // run, where it is then compared whole. An address and a base64
    // spelling are looked for whole only, by their first run.
    put(index, runOf(form.length), email || encoding);
  };
  // `met`: a value the runner met on this page itself (a sensitive field's,
  // one it typed), not only known from the server: the page that held it
  // echoes it ("Hello s3cr3t-value", "verify=730142"), so it also counts as
  // a whole word in its own case (but a few letters alone: "demo").
  const add = (secret, { met = false } = {}) => {
    if (typeof secret !== 'string' || secret === '') return;
    const form = compact(secret);
    // Shorter than four bytes ("12", "007"), as the server leaves them out:
    // masking every such word would damage a text without hiding anything.
    const bytes = utf8Length(secret);
    if (bytes < SHORTEST_SECRET || utf8Length(form) < SHORTEST_SECRET || form.length >= SPAN) return;
    file(secret, form, EMAIL.test(secret.trim()), false, met);
    if (bytes > 256) return;
    for (const spelling of new Set(base64Spellings(secret))) {
      const folded = compact(spelling);
      if (folded.length >= SHORTEST_ENCODED) file(spelling, folded, false, true, false);
    }
  };
  for (const secret of secrets || []) add(secret);
  // The character right before a place of the text.
  const before = (text, at) => {
    if (at <= 0) return '';
    const low = text.charCodeAt(at - 1);
    return String.fromCodePoint(text.codePointAt(low >= 0xdc00 && low < 0xe000 && at > 1 ? at - 2 : at - 1));
  };
  // Whether the window of secret `index` found at [start, end) of the
  // original text reveals the secret.
  const reveals = (text, index, offset, length, start, end) => {
    const whole = length === forms[index].length;
    if (encodings[index]) return whole;
    // A mailbox is a product's public address as often as a login: it
    // counts only as a login's value ("Write to info@acme.com" keeps it).
    // "mary.ann@acme.com" is another mailbox than "ann@acme.com"; what
    // else joins it is told by the word rules, as on the server.
    if (emails[index]) return whole && !IN_MAILBOX.test(before(text, start)) && isWordRun(text, start, end) && standsAsValue(text, start, end, kinds[index]);
    const strong = hard(forms[index]);
    if (whole) {
      if (strong !== false) return true;
      // An easy secret is the writer's word as often as the secret: it
      // counts only where it stands as the credential's value, a whole
      // word. Whether it is one is asked last: the word rules are the
      // costly part, and a screen full of numbers meets many PINs.
      if (glued(text, start, end)) return false;
      const longCode = forms[index].length >= LONGEST_CHANCE_WORD && !ONLY_LETTERS.test(forms[index]);
      if (longCode) return isWordRun(text, start, end);
      // As a value it is written as it is, in its own case: a menu's
      // "Support" is no username "support".
      if (ownCase(text.slice(start, end)) !== ownCase(originals[index])) return false;
      if (seen[index] && !(forms[index].length < SHORTEST_WORD && ONLY_LETTERS.test(forms[index]))) return isWordRun(text, start, end);
      // A word of a mailbox ("demo@acme.com") is the address's, not a value.
      if (text[start - 1] === '@' || text[end] === '@') return false;
      return standsAsValue(text, start, end, kinds[index]) && isWordRun(text, start, end);
    }
    if (strong === false) return false;
    return hard(forms[index].slice(offset, offset + length)) !== false;
  };
  // A base64 spelling's padding after it goes with it, and a last "/" or
  // "-" (the URL's "+"), which the match form leaves out.
  const padded = (text, index, end) => {
    if (!encodings[index]) return end;
    const padding = text[end] === '-' || text[end] === '/' ? end + 1 : end;
    let at = padding;
    while (at < text.length && at < padding + 2 && text[at] === '=') at += 1;
    return at;
  };
  // Calls `found(start, end)` (positions in the text) for each window of
  // a secret the text reveals; stops when it answers true.
  const scan = (text, found) => {
    const { text: folded } = fold(text, false);
    let map = null;
    const mapping = () => map || (map = ASCII.test(text) ? placesAscii(text, folded) : fold(text, true));
    // The hash of every start of the folded text, so that any part's hash is one step.
    const n = folded.length;
    const prefix = new Uint32Array(n + 1);
    const powers = new Uint32Array(n + 1);
    powers[0] = 1;
    for (let i = 0; i < n; i++) {
      prefix[i + 1] = (Math.imul(prefix[i], BASE) + folded.charCodeAt(i)) >>> 0;
      powers[i + 1] = Math.imul(powers[i], BASE) >>> 0;
    }
    const hashAt = (start, length) => (prefix[start + length] - Math.imul(prefix[start], powers[length])) >>> 0;
    for (const anchor of lengths) {
      if (anchor > n) break;
      const { anchors, bits } = byLength.get(anchor);
      for (let start = 0; start + anchor <= n; start++) {
        const a = hashAt(start, anchor);
        if ((bits[a >>> (37 - ANCHOR_BITS)] & (1 << ((a >>> (32 - ANCHOR_BITS)) & 31))) === 0) continue;
        const filed = anchors.get(a);
        if (!filed) continue;
        for (const length of filed.lengths) {
          if (start + length > n) continue;
          const same = filed.byLength.get(length).get(hashAt(start, length));
          if (!same) continue;
          let hit = false;
          for (const entry of same) {
            const index = Math.floor(entry / SPAN);
            const offset = entry % SPAN;
            if (!equal(folded, start, forms[index], offset, length)) continue;
            const { from, to } = mapping();
            const whole = forms[index].length;
            // The whole secret from its first run on, where the text holds it.
            if (offset === 0 && whole > length && start + whole <= n && equal(folded, start, forms[index], 0, whole) &&
              reveals(text, index, 0, whole, from[start], to[start + whole - 1]) && found(from[start], padded(text, index, to[start + whole - 1]))) return true;
            if (!hit && reveals(text, index, offset, length, from[start], to[start + length - 1])) hit = true;
          }
          if (hit) {
            const { from, to } = mapping();
            if (found(from[start], to[start + length - 1])) return true;
          }
        }
      }
    }
    return false;
  };
  return {
    add,
    fold: compact,
    // The texts met so far whose guessability `judge` did not know.
    pending,
    get empty() {
      return byLength.size === 0;
    },
    // True when the text shows a secret.
    shows(text) {
      if (typeof text !== 'string' || byLength.size === 0 || text === '') return false;
      return scan(text, () => true);
    },
    // How many windows of secrets the text holds (each place once per
    // window length): a text split in parts holds fewer than the whole.
    count(text) {
      if (typeof text !== 'string' || byLength.size === 0 || text === '') return 0;
      let found = 0;
      scan(text, () => {
        found += 1;
        return false;
      });
      return found;
    },
    // The parts of the text (start and end in it, in order, merged) that
    // show a secret.
    ranges(text) {
      if (typeof text !== 'string' || byLength.size === 0 || text === '') return [];
      const spans = [];
      scan(text, (start, end) => {
        spans.push([start, end]);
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

// The words that name a credential and the words that join one to its value.
const { credentialCues, commonWordsIn } = require('./secret_words');
const CREDENTIAL_CUES = credentialCues();

// The matcher with the one list of those words.
function secretWindows(secrets, options = {}) {
  return secretWindowsWith(secrets, { cues: CREDENTIAL_CUES, ...options });
}

// The pieces of text a reader reads together: those that lie side by side
// on one line of the screen, whatever the tree around them (two halves of
// a password in two containers of one row, a code in six boxes each in a
// layout of its own), and a line with the line that follows it below (a
// secret broken at the end of a line). `pieces` are { text, box: { x, y,
// width, height } }; two share a line when the middle of one lies within
// the height of the other, whatever their sizes (a part in a larger font
// stands on the same line as the smaller text beside it). A line is read
// left to right and right to left (halves laid out by a right-to-left
// screen), its pieces a zero-width space apart (a separator, so "735" and
// "194" read as "735194", and two halves of a password as one);
// `ranges(text)` tells where a reading shows a secret, and the answer is the
// indexes of the pieces that hold a part of one. A
// reading that joins pieces which are no secret together costs nothing:
// only a known secret is looked for in it.
// Uses nothing outside its own body: the pages of the controlled browser
// run the same code.
function readTogether(pieces, ranges, { most = 4000 } = {}) {
  const found = new Set();
  const middle = (box) => box.y + box.height / 2;
  const order = [];
  for (let i = 0; i < pieces.length && order.length < most; i++) {
    const { text, box } = pieces[i];
    if (typeof text === 'string' && text.trim() !== '' && box && box.width > 0 && box.height > 0) order.push(i);
  }
  order.sort((a, b) => middle(pieces[a].box) - middle(pieces[b].box) || pieces[a].box.x - pieces[b].box.x);
  const lines = [];
  for (const i of order) {
    const box = pieces[i].box;
    let line = null;
    // Lines are met in the order of their middles: a piece's line is one of the last few.
    for (let k = lines.length - 1; k >= 0 && k >= lines.length - 8; k--) {
      const other = lines[k];
      if ((middle(box) >= other.top && middle(box) <= other.bottom) || (other.middle >= box.y && other.middle <= box.y + box.height)) {
        line = other;
        break;
      }
    }
    if (!line) {
      line = { top: box.y, bottom: box.y + box.height, middle: middle(box), left: box.x, right: box.x + box.width, members: [] };
      lines.push(line);
    }
    line.left = Math.min(line.left, box.x);
    line.right = Math.max(line.right, box.x + box.width);
    line.members.push(i);
  }
  for (const line of lines) line.members.sort((a, b) => pieces[a].box.x - pieces[b].box.x);
  // Reads the pieces in the order given, a zero-width space apart.
  const read = (members) => {
    let text = '';
    const starts = [];
    for (const i of members) {
      if (text) text += '\u200b';
      starts.push(text.length);
      text += pieces[i].text;
    }
    // A part that one piece shows by itself is that piece's own, found
    // where the piece is read alone: only what spans pieces is theirs together.
    for (const [start, end] of ranges(text)) {
      const touching = members.filter((i, k) => starts[k] < end && starts[k] + pieces[i].text.length > start);
      if (touching.length > 1) for (const i of touching) found.add(i);
    }
  };
  // The line that follows `k` below it: the next one that starts below its
  // middle and shares some of its width (a column's next line, not the
  // line of the column beside it).
  const nextBelow = (k) => {
    const line = lines[k];
    for (let j = k + 1; j < lines.length && j <= k + 8; j++) {
      const other = lines[j];
      if (other.top >= line.middle && other.left < line.right && line.left < other.right) return other;
    }
    return null;
  };
  // A line read with the line below it is read whole too: it is read alone
  // only where no line follows. Each reading once, the other way only where
  // that is another order.
  const both = (forwards, backwards) => {
    read(forwards);
    if (backwards.some((i, k) => i !== forwards[k])) read(backwards);
  };
  lines.forEach((line, k) => {
    const backwards = [...line.members].reverse();
    const next = nextBelow(k);
    if (next) both([...line.members, ...next.members], [...backwards, ...[...next.members].reverse()]);
    else if (line.members.length > 1) both(line.members, backwards);
  });
  return found;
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

// How hard a piece is to guess on its own: zxcvbn's estimate of the
// guesses it takes, against its lists of common passwords, names and
// words, English and other languages' (the generated list the server's
// estimator has). At least a million is a secret's own; fewer is a word the page or
// the writer may use. Each text is estimated once (the estimate is the
// costly part), and only the first characters of a long one: more
// characters only make it harder.
const HARD_GUESSES = 1e6;
const JUDGED_CHARS = 64;
const MOST_JUDGED = 500000;
const judged = new Map();
let estimator = null;
function hardToGuess(text) {
  const piece = String(text).normalize('NFKC').slice(0, JUDGED_CHARS);
  return estimated(piece);
}
function estimated(piece) {
  let verdict = judged.get(piece);
  if (verdict !== undefined) return verdict;
  if (!estimator) {
    const { ZxcvbnFactory } = require('@zxcvbn-ts/core');
    const common = require('@zxcvbn-ts/language-common');
    const english = require('@zxcvbn-ts/language-en');
    estimator = new ZxcvbnFactory({ graphs: common.adjacencyGraphs, dictionary: { ...common.dictionary, ...english.dictionary } });
    // The words it is given are the common words a piece holds, no ordered
    // list a user typed: read as a word sequence, a word and the digits
    // after it ("tok" in "tok609f3a") would cost next to nothing, which the
    // server's estimator never reckons.
    estimator.options.wordSequenceNames = estimator.options.wordSequenceNames.filter((name) => name !== 'userInputs');
  }
  // The common words of the other languages (and English's beyond the
  // estimator's own lists) the piece holds, at the places of their ranks,
  // as the server's estimator is given them: one list for both sides
  // ("kennwort", "obrigado" and "пароль" are no secret's own in any of them).
  const words = commonWordsIn(piece.toLowerCase());
  verdict = estimator.check(piece, words.length ? words : undefined).guesses >= HARD_GUESSES;
  if (judged.size >= MOST_JUDGED) judged.clear();
  judged.set(piece, verdict);
  return verdict;
}

// The verdicts the server handed with its secrets, by piece (folded as
// the matchers fold): the server's estimator is the one judge of every
// secret it knows and of their pieces, so the two sides cannot differ.
// Only a value the runner met itself (a field's, one it typed) is judged
// here. Bounded like the estimates.
const handed = new Map();
const MOST_HANDED = 1000000;
function learnVerdicts(verdicts) {
  if (!verdicts || typeof verdicts !== 'object') return;
  for (const [piece, verdict] of Object.entries(verdicts)) {
    if (typeof verdict !== 'boolean') continue;
    if (handed.size >= MOST_HANDED && !handed.has(piece)) return;
    handed.set(piece, verdict);
  }
}

// A piece's verdict: the server's, when it handed one; the runner's own
// estimate of a value only the runner knows.
function judgePiece(piece) {
  return handed.has(piece) ? handed.get(piece) : hardToGuess(piece);
}

// The matcher of the runner's own process.
function judgedSecretWindows(secrets, options = {}) {
  return secretWindows(secrets, { ...options, judge: judgePiece });
}

// A text as the matchers compare it.
function foldForMatch(text) {
  return secretWindows([]).fold(text);
}

module.exports = { secretWindows, secretWindowsWith, CREDENTIAL_CUES, judgedSecretWindows, hardToGuess, judgePiece, learnVerdicts, hideRanges, foldForMatch, readTogether };
