'use strict';
// What leaves the controlled browser as text. A sensitive field (one of the
// fields a screenshot masks: passwords, one-time codes, card data) reads only
// as set or empty in every answer: the accessibility snapshot the agent
// decides on, page readings, drained recorder events, action outcomes and
// error messages. The values are read from the page right before and right
// after a command, so a value that was on the page while the command looked
// at it is known even when the command navigated away.
const { MASK_SELECTORS, SECRET_TEXT_MARK_ATTRIBUTE } = require('./capture');
const { RunnerError, codeOf } = require('./errors');
const { log } = require('./log');
const { secretWindowsWith, CREDENTIAL_CUES, judgedSecretWindows, judgePiece, hideRanges, readTogether } = require('./secret_windows');
const { namesCodeField, namesSendCode, CODE_FIELD_NAMES } = require('./code_fields');
const { hideReadInOrder } = require('./decision_snapshot');

// How a sensitive field with a value shows in a snapshot line.
const SET_MARK = '[set]';
// What stands in for a sensitive value found anywhere else in a text.
const HIDDEN_MARK = '***';
// Shorter values are replaced only where they are a field's own value: a
// two-letter value replaced everywhere would wreck the text around it.
const MIN_LOOSE_LENGTH = 4;
// Roles of the input elements whose value a snapshot line carries.
const INPUT_ROLES = new Set(['textbox', 'searchbox', 'spinbutton', 'combobox', 'slider']);
// How long one frame may take to tell its sensitive values.
const FRAME_READ_LIMIT_MS = 3000;
// Commands whose answer is no page text.
const UNCHECKED_COMMANDS = new Set(['launch', 'close']);

// The attribute that marks a field holding a secret although none of the
// selectors says so (a shown password); the list has "[data-qorva-secret]".
const SECRET_MARK_ATTRIBUTE = 'data-qorva-secret';
// The values read from sensitive fields so far, by browser context: a field
// that holds one of them later holds a secret, whatever it looks like now.
// Every one is kept: a value forgotten would show in the next answer.
const knownSecrets = new WeakMap();
// The secrets the server sent (a stored credential, a value the agent
// cached), by controller: they outlive a relaunch of the browser.
const serverSecrets = new WeakMap();
// Longer texts are no secret a page could show, and would only slow every scrub.
const LONGEST_SECRET = 4096;
// The element attributes a page shows as text (or reads aloud).
const SHOWN_ATTRIBUTES = ['value', 'placeholder', 'alt', 'title', 'aria-label', 'aria-description', 'aria-valuetext', 'label'];

// Runs inside each frame: the values of its sensitive fields, open shadow
// roots included. An other field whose value is a known secret (a password
// field the page replaced by a text field with the same value) is marked
// as one first. Every element whose text, value or shown attribute holds a
// known secret gets the picture mark (the deepest such element for a text),
// and a mark whose element no longer holds one is taken away, so the picture
// taken next paints what the page shows at this moment. With `drawn` (right
// before a picture) the text a style sheet draws before or after an element
// (generated content, from the sheet or from one of its attributes) counts
// as the element's own. A text holds a secret in any case and in any run
// of three quarters of it (`windows` is the matcher's own code), where it
// reveals the secret (an easy one after one of the words `cues` names): how hard each piece is to guess is in `verdicts`,
// and the pieces it does not hold are answered as `pending`. A field
// for a one-time code (by its id, name, autocomplete, placeholder, label or
// accessible name: `namesCode` and `codeNames`; or by its shape: one of a
// row of one-character boxes, a short numeric field beside a "send code"
// action, `namesSend`) is marked as one first.
function sensitiveValuesInFrame({ selectors, known, met, mark, textMark, attributes, drawn, codeNames, cues, verdicts }, windows, namesCode, namesSend, together) {
  const list = selectors.join(',');
  const secrets = new Set(known);
  const values = [];
  const judge = (text) => (Object.prototype.hasOwnProperty.call(verdicts, text) ? verdicts[text] : undefined);
  const matcher = windows([], { judge, cues });
  const metValues = new Set(met);
  for (const value of known) matcher.add(value, { met: metValues.has(value) });
  const NOT_TEXT = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'range', 'color']);
  // A short numeric field (by its keyboard, type, pattern and length) and
  // a field of one character among four or more like it (a code in one
  // box a digit) are code fields by what they are: the former beside a
  // "send code" action, the latter anywhere.
  const oneBox = (field) => field.maxLength === 1;
  const shortNumeric = (field) => {
    const mode = String(field.getAttribute('inputmode') || '').toLowerCase();
    const type = String(field.type).toLowerCase();
    const pattern = String(field.getAttribute('pattern') || '');
    const numeric = mode === 'numeric' || type === 'number' || type === 'tel' || /\\d|\[0-9\]/.test(pattern);
    return numeric && ((field.maxLength > 0 && field.maxLength <= 10) || /\{\d{1,2}(,\d{1,2})?\}/.test(pattern));
  };
  const ACTIONS = 'button, a, [role="button"], input[type="submit"], input[type="button"]';
  // A countdown beside the field ("0:59", "30s") tells a code field in a
  // language no list knows. Beside it: in a container around it that holds
  // no other field (the field's own group, whatever its rows), or, in one
  // that does, within about its height above or below it; never anywhere
  // on a page those containers fill.
  const COUNTDOWN_ONLY = { sendCode: { words: [], phrases: [], texts: [] } };
  const otherField = (around, field) => [...around.querySelectorAll('input, textarea, select')]
    .some((other) => other !== field && !NOT_TEXT.has(String(other.type).toLowerCase()) && other.type !== 'hidden');
  const besideSendCode = (field) => {
    const own = field.getBoundingClientRect();
    const reach = Math.max(own.height, 1);
    const near = (r) => r.width > 0 && r.height > 0 && r.top < own.bottom + reach && own.top - reach < r.bottom;
    let around = field.parentElement;
    let alone = true;
    for (let level = 0; around && level < 4; level++, around = around.parentElement) {
      alone = alone && !otherField(around, field);
      const area = around.getBoundingClientRect();
      if ((alone || area.height <= own.height + 2 * reach) && namesSend([String(around.textContent || '').slice(0, 300)], COUNTDOWN_ONLY)) return true;
      for (const action of around.querySelectorAll(ACTIONS)) {
        if (!alone && !near(action.getBoundingClientRect())) continue;
        const said = [action.textContent, action.getAttribute('aria-label'), action.getAttribute('title'), action.value];
        if (namesSend(said.map((text) => (typeof text === 'string' ? text.slice(0, 200) : text)), codeNames)) return true;
      }
    }
    return false;
  };
  // Boxes of one code stand on one line: those on the field's line count.
  const boxesBeside = (field) => {
    const own = field.getBoundingClientRect();
    const sameLine = (r) => r.height > 0 && r.top < own.bottom && own.top < r.bottom;
    for (let around = field.parentElement, level = 0; around && level < 3; level++, around = around.parentElement) {
      let boxes = 0;
      for (const other of around.querySelectorAll('input')) {
        if (oneBox(other) && !NOT_TEXT.has(String(other.type).toLowerCase()) && sameLine(other.getBoundingClientRect())) boxes++;
      }
      if (boxes >= 4) return true;
    }
    return false;
  };
  const markCodeFields = (root) => {
    for (const field of root.querySelectorAll('input, textarea')) {
      if (field.hasAttribute(mark) || NOT_TEXT.has(String(field.type).toLowerCase())) continue;
      const names = ['id', 'name', 'autocomplete', 'placeholder', 'aria-label', 'title'].map((name) => field.getAttribute(name));
      for (const label of field.labels || []) names.push(label.textContent);
      for (const id of (field.getAttribute('aria-labelledby') || '').split(/\s+/)) {
        const label = id && root.getElementById ? root.getElementById(id) : null;
        if (label) names.push(label.textContent);
      }
      const named = namesCode(names.map((name) => (typeof name === 'string' ? name.slice(0, 500) : name)), codeNames);
      const shaped = (field instanceof HTMLInputElement) && ((oneBox(field) && boxesBeside(field)) || (shortNumeric(field) && besideSendCode(field)));
      if (named || shaped) field.setAttribute(mark, '');
    }
  };
  const count = (text) => (typeof text === 'string' && text.length > 0 ? matcher.count(text) : 0);
  const marked = new Set();
  const markText = (element) => {
    marked.add(element);
    if (!element.hasAttribute(textMark)) element.setAttribute(textMark, '');
  };
  // An element is marked when its text holds more windows of secrets than
  // its children's texts do: one of them lies in its own text or across children.
  const markTexts = (parent, total) => {
    let inChildren = 0;
    for (const child of parent.children) {
      const own = count(child.textContent);
      if (own === 0) continue;
      inChildren += own;
      markTexts(child, own);
    }
    // Text right in a shadow root shows in its host's box.
    const shownBy = parent instanceof ShadowRoot ? parent.host : parent;
    if (total > inChildren && shownBy instanceof Element) markText(shownBy);
  };
  // The texts and field values a reader reads together, side by side on
  // one line of the page whatever the elements around them (two halves in
  // two containers of a row, a code in six one-character fields): each
  // that holds a part of a secret the line shows is marked, a field as a
  // secret, a text as one to paint; the texts are answered as `pieces`.
  const SKIPPED = new Set(['script', 'style', 'noscript', 'template', 'head', 'title']);
  const pieces = [];
  const markTogether = (root) => {
    const found = [];
    const boxOf = (r) => ({ x: r.left, y: r.top, width: r.width, height: r.height });
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node && found.length < 4000; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || SKIPPED.has(parent.localName) || node.data.trim() === '') continue;
      // A text that is a secret only as a node's whole text (an easy
      // one: a username shown alone) is marked by its own node.
      if (count(node.data) > 0) markText(parent);
      range.selectNodeContents(node);
      found.push({ text: node.data, box: boxOf(range.getBoundingClientRect()), element: parent, field: false });
    }
    for (const field of root.querySelectorAll('input, textarea')) {
      if (NOT_TEXT.has(String(field.type).toLowerCase()) || typeof field.value !== 'string' || field.value === '') continue;
      found.push({ text: field.value, box: boxOf(field.getBoundingClientRect()), element: field, field: true });
    }
    for (const i of together(found, (text) => matcher.ranges(text))) {
      const piece = found[i];
      if (piece.field) {
        if (!piece.element.hasAttribute(mark)) piece.element.setAttribute(mark, '');
      } else {
        markText(piece.element);
        pieces.push(piece.text.trim());
      }
    }
  };
  const visit = (root) => {
    markCodeFields(root);
    if (secrets.size > 0) {
      for (const field of root.querySelectorAll('input, textarea')) {
        if (typeof field.value === 'string' && secrets.has(field.value) && !field.matches(list)) field.setAttribute(mark, '');
      }
      markTexts(root, count(root === document ? document.documentElement && document.documentElement.textContent : root.textContent));
      for (const element of root.querySelectorAll('*')) {
        const shown = attributes.map((name) => element.getAttribute(name));
        if ('value' in element && typeof element.value === 'string') shown.push(element.value);
        if (element instanceof HTMLSelectElement) for (const option of element.selectedOptions) shown.push(option.label);
        if (drawn) {
          for (const pseudo of ['::before', '::after']) {
            const content = getComputedStyle(element, pseudo).content;
            if (!content || content === 'none' || content === 'normal') continue;
            shown.push(content);
            // attr() may be left unresolved in the computed value.
            if (content.includes('attr(')) for (const attribute of element.attributes) shown.push(attribute.value);
          }
        }
        if (shown.some((text) => count(text) > 0)) markText(element);
      }
      markTogether(root);
    }
    for (const element of root.querySelectorAll(`[${textMark}]`)) {
      if (!marked.has(element)) element.removeAttribute(textMark);
    }
    for (const field of root.querySelectorAll(list)) {
      if (typeof field.value === 'string' && field.value !== '') values.push(field.value);
    }
    for (const element of root.querySelectorAll('*')) {
      if (element.shadowRoot) visit(element.shadowRoot);
    }
  };
  visit(document);
  return { values, pending: [...matcher.pending], pieces };
}

function withinLimit(work, ms) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new RunnerError(`no answer within ${ms} ms`, 'timeout')), ms);
  });
  return Promise.race([work, expired]).finally(() => clearTimeout(timer));
}

// The secrets the server sent for `controller`, kept from now on.
function learnServerSecrets(controller, secrets) {
  if (!serverSecrets.has(controller)) serverSecrets.set(controller, new Set());
  const known = serverSecrets.get(controller);
  for (const secret of secrets || []) {
    if (typeof secret === 'string' && secret.length >= MIN_LOOSE_LENGTH && secret.length <= LONGEST_SECRET) known.add(secret);
  }
  return known;
}

// How hard each piece a page showed was to guess, by piece: the pages'
// matcher cannot estimate it itself. Bounded like the estimates.
const pageVerdicts = new Map();
const MOST_PAGE_VERDICTS = 100000;
// Pieces estimated for one reading of a frame at most; past it they count
// as secrets, which paints more rather than less.
const MOST_PENDING = 2000;

// One frame's sensitive values. A piece the frame met that no estimate
// was sent for counted as a secret; the frame is read once more with its
// estimate, so the marks the picture paints follow the rule.
async function readFrame(frame, args) {
  let answer = null;
  for (let round = 0; round < 2; round++) {
    const sent = { ...args, verdicts: Object.fromEntries(pageVerdicts) };
    const reading = frame.evaluate(`(${sensitiveValuesInFrame})(${JSON.stringify(sent)}, ${secretWindowsWith}, ${namesCodeField}, ${namesSendCode}, ${readTogether})`);
    reading.catch(() => {});
    answer = await withinLimit(reading, FRAME_READ_LIMIT_MS);
    const pending = (answer && Array.isArray(answer.pending) ? answer.pending : []).slice(0, MOST_PENDING);
    if (pending.length === 0) break;
    if (pageVerdicts.size + pending.length > MOST_PAGE_VERDICTS) pageVerdicts.clear();
    for (const piece of pending) pageVerdicts.set(piece, judgePiece(piece));
  }
  return {
    values: answer && Array.isArray(answer.values) ? answer.values : [],
    pieces: answer && Array.isArray(answer.pieces) ? answer.pieces : [],
  };
}

// The sensitive values on every page of the browser context, and the
// secrets `extra` the page may show. A frame that goes away while it is read
// holds no value any more; a frame that does not answer cannot be read by
// the command either.
async function sensitiveValues(context, extra = new Set(), { drawn = false } = {}) {
  const values = new Set();
  // The texts that show a secret only with others of their line: hidden
  // where an answer shows one of them as a whole text, never kept.
  const pieces = new Set();
  values.pieces = pieces;
  if (!context) return values;
  if (!knownSecrets.has(context)) knownSecrets.set(context, new Set());
  const known = knownSecrets.get(context);
  // Too short a value would mark ordinary fields that happen to hold it.
  const looked = [...new Set([...known, ...extra].flatMap(normalisations))].filter((v) => v.length >= MIN_LOOSE_LENGTH);
  const met = [...known].flatMap(normalisations).filter((v) => v.length >= MIN_LOOSE_LENGTH);
  // Which values were met on the pages (a field's, a typed one) and not only sent by the server.
  values.met = new Set(known);
  const args = {
    selectors: MASK_SELECTORS,
    known: looked,
    met,
    mark: SECRET_MARK_ATTRIBUTE,
    textMark: SECRET_TEXT_MARK_ATTRIBUTE,
    attributes: SHOWN_ATTRIBUTES,
    drawn,
    codeNames: CODE_FIELD_NAMES,
    cues: CREDENTIAL_CUES,
  };
  for (const page of context.pages()) {
    for (const frame of page.frames()) {
      try {
        const read = await readFrame(frame, args);
        for (const value of read.values) values.add(value);
        for (const piece of read.pieces) pieces.add(piece);
      } catch (error) {
        if (!frame.isDetached()) log('sensitive fields not read', { error: error && error.name });
      }
    }
  }
  for (const value of values) {
    if (value.length > LONGEST_SECRET) continue;
    known.add(value);
    values.met.add(value);
  }
  for (const value of known) values.add(value);
  for (const value of extra) values.add(value);
  return values;
}

// The same rules as the snapshot's YAML writer: a value is quoted (with
// escapes) when it needs it.
function yamlNeedsQuotes(text) {
  if (text.length === 0) return true;
  return (
    /^\s|\s$/.test(text) ||
    /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/.test(text) ||
    /^-/.test(text) ||
    /[\n:](\s|$)/.test(text) ||
    /\s#/.test(text) ||
    /[\n\r]/.test(text) ||
    /^[&*\],?!>|@"'#%]/.test(text) ||
    /[{}`]/.test(text) ||
    /^\[/.test(text) ||
    !isNaN(Number(text)) ||
    ['y', 'n', 'yes', 'no', 'true', 'false', 'on', 'off', 'null', '~'].includes(text.toLowerCase()) ||
    /^[-+]?\.(inf|nan)$/i.test(text)
  );
}

function yamlEscapedBody(text) {
  return text.replace(/[\\"\x00-\x1f\x7f-\x9f]/g, (c) => {
    const named = { '\\': '\\\\', '"': '\\"', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
    return named[c] || '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0');
  });
}

function yamlValue(text) {
  return yamlNeedsQuotes(text) ? '"' + yamlEscapedBody(text) + '"' : text;
}

// A value as typed and in either Unicode normalisation: a page or a
// keyboard may compose "ä" or write "a" and its combining mark, and both
// look the same on the screen.
function normalisations(value) {
  return [...new Set([value, value.normalize('NFC'), value.normalize('NFD')])];
}

// A value as a page's serialised markup (innerHTML, outerHTML) writes it,
// in a text and in an attribute; older and newer browsers differ on "<"
// and ">" in attributes.
function markupForms(text) {
  const amp = text.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;');
  const inText = amp.replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const inAttribute = amp.replace(/"/g, '&quot;');
  return [inText, inAttribute, inAttribute.replace(/</g, '&lt;').replace(/>/g, '&gt;')];
}

// Every way one value can be written in a text: as it is, with its white
// space collapsed (as accessible texts are), in either Unicode
// normalisation, as markup, and escaped for YAML or JSON.
function writtenForms(value) {
  const collapsed = value.replace(/\s+/g, ' ').trim();
  const forms = new Set();
  for (const plain of [value, collapsed].flatMap(normalisations)) {
    if (!plain) continue;
    for (const text of [plain, ...markupForms(plain)]) {
      forms.add(text);
      forms.add(yamlEscapedBody(text));
      forms.add(JSON.stringify(text).slice(1, -1));
    }
  }
  return forms;
}

function lineRole(line) {
  const match = /^\s*- '?([A-Za-z]+)/.exec(line);
  return match ? match[1] : '';
}

function indentOf(line) {
  return line.length - line.trimStart().length;
}

// The role of the node a "- text: …" line belongs to.
function parentRole(lines, index) {
  const own = indentOf(lines[index]);
  for (let i = index - 1; i >= 0; i -= 1) {
    if (indentOf(lines[i]) < own && lines[i].trimStart().startsWith('- ')) return lineRole(lines[i]);
  }
  return '';
}

// The texts a snapshot line ends with after ": " where it shows one of
// `values` (or of their pieces), made once per set: a line is then looked
// up by its own endings, whatever the number of values.
const endingsBySet = new WeakMap();
function endingsOf(values) {
  const cached = endingsBySet.get(values);
  const pieceCount = values.pieces ? values.pieces.size : 0;
  if (cached && cached.size === values.size && cached.pieceCount === pieceCount) return cached;
  const made = { size: values.size, pieceCount, values: new Set(), pieces: new Set() };
  for (const value of values) {
    for (const form of [value, value.replace(/\s+/g, ' ').trim()]) {
      if (form) made.values.add(yamlValue(form)).add(form);
    }
  }
  for (const piece of values.pieces || []) if (piece) made.pieces.add(yamlValue(piece)).add(piece);
  endingsBySet.set(values, made);
  return made;
}

// The place of the first ": " of the line after which the rest is one of
// `endings` (the longest such rest), or -1.
function endingAt(line, endings) {
  if (endings.size === 0) return -1;
  for (let at = line.indexOf(': '); at >= 0; at = line.indexOf(': ', at + 1)) {
    if (endings.has(line.slice(at + 2))) return at;
  }
  return -1;
}

// Snapshot lines of input elements whose value is a sensitive one show the
// mark instead of the value; a line whose text is a piece of a secret the
// page shows only with others of its line shows the hidden mark.
function markFieldLines(text, values) {
  const endings = endingsOf(values);
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (!line.trimStart().startsWith('- ')) continue;
    const piece = endingAt(line, endings.pieces);
    if (piece >= 0) {
      lines[i] = line.slice(0, piece) + ': ' + HIDDEN_MARK;
      continue;
    }
    const role = lineRole(line);
    const ownerRole = role === 'text' ? parentRole(lines, i) : role;
    if (!INPUT_ROLES.has(ownerRole)) continue;
    const ending = endingAt(line, endings.values);
    if (ending >= 0) lines[i] = line.slice(0, ending) + ': ' + SET_MARK;
  }
  return lines.join('\n');
}

function replaceAll(text, needle, replacement) {
  return needle ? text.split(needle).join(replacement) : text;
}

// A text as a web address would decode it: each run of percent-encoded
// UTF-8 bytes (hex digits in either case) as its characters, and a "+" as a
// space (a form sent by GET) or, in `plus` false, as itself. `from` and
// `to` tell where in the text each unit of the decoded text came from.
function decodedView(text, plusAsSpace) {
  let out = '';
  const from = [];
  const to = [];
  const put = (chars, start, end) => {
    for (let i = 0; i < chars.length; i++) {
      out += chars[i];
      from.push(start);
      to.push(end);
    }
  };
  const hexAt = (at) => text[at] === '%' && /^[0-9A-Fa-f]{2}$/.test(text.slice(at + 1, at + 3));
  for (let at = 0; at < text.length; ) {
    if (!hexAt(at)) {
      put(text[at] === '+' && plusAsSpace ? ' ' : text[at], at, at + 1);
      at += 1;
      continue;
    }
    const bytes = [];
    for (let next = at; hexAt(next); next += 3) bytes.push(parseInt(text.slice(next + 1, next + 3), 16));
    for (let b = 0; b < bytes.length; ) {
      const lead = bytes[b];
      const width = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3 : lead >= 0xf0 && lead < 0xf5 ? 4 : 0;
      const whole = width > 0 && b + width <= bytes.length && bytes.slice(b + 1, b + width).every((byte) => (byte & 0xc0) === 0x80);
      const chars = whole ? Buffer.from(bytes.slice(b, b + width)).toString('utf8') : '';
      if (whole && !chars.includes('\ufffd')) {
        put(chars, at + b * 3, at + (b + width) * 3);
        b += width;
      } else {
        put(text.slice(at + b * 3, at + b * 3 + 3), at + b * 3, at + b * 3 + 3);
        b += 1;
      }
    }
    at += bytes.length * 3;
  }
  return { text: out, from, to };
}

// The parts of a text that show a secret once decoded as an address.
function encodedRanges(text, matcher) {
  const spans = [];
  const views = text.includes('+') ? [true, false] : [true];
  for (const plus of views) {
    const view = decodedView(text, plus);
    for (const [start, end] of matcher.ranges(view.text)) {
      const span = [view.from[start], view.to[end - 1]];
      // A span that decodes to itself was read as written already; only its
      // decoded neighbours differ ("mary+ann@acme.com" is no "mary ann@…").
      if (/[%+]/.test(text.slice(span[0], span[1]))) spans.push(span);
    }
  }
  return mergedSpans(spans);
}

// Spans in order, those that overlap or touch made one.
function mergedSpans(spans) {
  spans.sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
    else merged.push([...span]);
  }
  return merged;
}

// The matchers of a set of values, made once per set: every written form
// of each, and each as typed (for the decoded addresses).
const matchersBySet = new WeakMap();
function matchersOf(values) {
  const cached = matchersBySet.get(values);
  if (cached && cached.size === values.size) return cached;
  const made = { size: values.size, written: judgedSecretWindows([]), plain: judgedSecretWindows([]) };
  for (const value of values) {
    // A value met on the page (a field's, a typed one): the page echoes it.
    const met = Boolean(values.met && values.met.has(value));
    for (const form of writtenForms(value)) if (form.length >= MIN_LOOSE_LENGTH) made.written.add(form, { met });
    for (const form of normalisations(value)) if (form.length >= MIN_LOOSE_LENGTH) made.plain.add(form, { met });
  }
  matchersBySet.set(values, made);
  return made;
}

// One text with every sensitive value taken out: whole, in any case, and
// every run of three quarters of one, also inside a web address.
function scrubText(text, values) {
  if (typeof text !== 'string' || text === '' || values.size === 0) return text;
  let out = text.includes('- ') ? markFieldLines(text, values) : text;
  const { written, plain } = matchersOf(values);
  // An encoded form needs a "%" or a "+". Both readings look at the same
  // text: a part of a secret hidden first would leave the rest of its
  // encoded whole unread.
  const spans = written.ranges(out);
  if (out.includes('%') || out.includes('+')) spans.push(...encodedRanges(out, plain));
  return hideRanges(out, mergedSpans(spans), HIDDEN_MARK);
}

// A command's answer with every text in it scrubbed.
function scrubValue(value, values) {
  if (values.size === 0) return value;
  if (typeof value === 'string') return scrubText(value, values);
  if (Array.isArray(value)) return value.map((item) => scrubValue(item, values));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [key, item] of Object.entries(value)) out[key] = scrubValue(item, values);
    return out;
  }
  return value;
}

// The value a fill types is never written back in an error message, whatever field it was for.
function typedValue(command, params) {
  if (command !== 'execute' || !params || params.action !== 'fill') return null;
  return typeof params.value === 'string' && params.value !== '' ? params.value : null;
}

// A value too short to be replaced everywhere is still taken out where a
// message quotes it: each quoted run of the message is looked up among the
// values (a value holding its own quote is replaced as it is written).
function hideQuoted(message, values) {
  let out = message;
  for (const quote of ['"', "'", '`']) {
    if (!out.includes(quote)) continue;
    for (const value of values) if (value.includes(quote)) out = replaceAll(out, quote + value + quote, quote + HIDDEN_MARK + quote);
    let kept = '';
    let at = 0;
    for (let open = out.indexOf(quote); open >= 0; ) {
      const close = out.indexOf(quote, open + 1);
      if (close < 0) break;
      if (values.has(out.slice(open + 1, close))) {
        kept += out.slice(at, open + 1) + HIDDEN_MARK;
        at = close;
      }
      // The closing quote may open the next quoted value.
      open = close;
    }
    out = kept + out.slice(at);
  }
  return out;
}

function scrubMessage(message, values) {
  return hideQuoted(scrubText(message, values), values);
}

// The error itself keeps its kind and code; only its texts change.
function scrubError(error, values) {
  if (!(error instanceof Error)) {
    const text = String(error);
    const scrubbed = scrubMessage(text, values);
    return scrubbed === text ? error : new RunnerError(scrubbed, codeOf(error));
  }
  const message = String(error.message || '');
  const scrubbed = scrubMessage(message, values);
  if (scrubbed === message) return error;
  error.message = scrubbed;
  if (typeof error.stack === 'string') error.stack = scrubMessage(error.stack, values);
  return error;
}

// The values and pieces of a later reading added to an earlier one's.
function addValues(values, more) {
  for (const value of more) values.add(value);
  if (more.met) {
    if (!values.met) values.met = new Set();
    for (const value of more.met) values.met.add(value);
  }
  if (!values.pieces) values.pieces = new Set();
  for (const piece of more.pieces || []) values.pieces.add(piece);
}

// The pieces the last reading of a context's frames after a command found,
// by context. What a command's answer may show from before the command is
// what the pages held then: what that reading found, kept in the context's
// known values since, or what appeared after it, which the reading after
// this command finds if it is still there. So, with 20,000 secrets each
// reading costly, a command reads each frame once, after it; the first
// command of a context (no reading after one yet) reads before it too.
// Its sign, a reading after the last command, does not tell a value that
// showed up later and was gone again by the end of this command (a page's
// own timer): such a value was never in a reading either way.
const readAfterCommand = new WeakMap();

// The values a context's pages held before a command, from the reading
// after the last one: the known values, the server's secrets and that
// reading's pieces.
function valuesBeforeCommand(context, fromServer) {
  const known = knownSecrets.get(context) || new Set();
  const values = new Set([...known, ...fromServer]);
  values.met = new Set(known);
  values.pieces = new Set(readAfterCommand.get(context));
  return values;
}

// The reading after a command, kept for the next one.
async function readAfter(controller, fromServer) {
  const values = await sensitiveValues(controller.context, fromServer);
  if (controller.context) readAfterCommand.set(controller.context, values.pieces || new Set());
  return values;
}

// Runs one browser command of `controller` so that no sensitive value is
// in its answer or in its error. `secrets` are those the server sent beside
// the command: they are kept for every later command too.
async function handleWithoutSecrets(controller, command, params, secrets = []) {
  const fromServer = learnServerSecrets(controller, secrets);
  if (UNCHECKED_COMMANDS.has(command)) return controller.handle(command, params);
  if (command === 'screenshot') {
    // A picture masks itself; the reading of the page as it is now marks
    // what holds a secret without looking like it (a field swapped in, a
    // text that echoes a password), so the mask covers that too.
    await sensitiveValues(controller.context, fromServer, { drawn: true });
    return controller.handle(command, params);
  }
  const context = controller.context;
  const values = context && readAfterCommand.has(context)
    ? valuesBeforeCommand(context, fromServer)
    : await sensitiveValues(context, fromServer);
  const typed = typedValue(command, params);
  let result;
  try {
    result = await controller.handle(command, params);
  } catch (error) {
    addValues(values, await readAfter(controller, fromServer));
    if (typed) {
      values.add(typed);
      if (values.met) values.met.add(typed);
    }
    throw scrubError(error, values);
  }
  addValues(values, await readAfter(controller, fromServer));
  const scrubbed = scrubValue(result, values);
  // The snapshot's nodes are read one after another, as the page's own
  // text is: a secret in parts of several nodes is hidden there too.
  if (command === 'snapshot' && scrubbed && typeof scrubbed.snapshot === 'string' && values.size > 0) {
    const { plain } = matchersOf(values);
    return { ...scrubbed, snapshot: hideReadInOrder(scrubbed.snapshot, (text) => plain.ranges(text), HIDDEN_MARK) };
  }
  return scrubbed;
}

module.exports = { handleWithoutSecrets, scrubText, scrubValue, sensitiveValues, SET_MARK, HIDDEN_MARK };
