'use strict';
// A uiautomator window dump read into the runner's snapshot nodes, and the
// selectors that find a node in it. A node's ref is its path of element
// positions from the window ("e0.3.1"), so the same node of the same
// screen keeps its ref from one dump to the next.
//
// A secure node (flagged as a password, whatever its class, or showing a
// secret the exploration knows, as a password field does after the app's
// "show password" toggle) loses its text before anything reads the dump:
// snapshots, names, selectors and XPath all see it empty. So does every
// node inside it: secure-ness goes down the tree.
const { DOMParser } = require('@xmldom/xmldom');
const xpath = require('xpath');
const { RunnerError } = require('../errors');
const { namesCodeField, namesSendCode, CODE_FIELD_NAMES } = require('../code_fields');
const { readTogether } = require('../secret_windows');

const { password: PASSWORD_NAMES, ...CODE_NAMES } = CODE_FIELD_NAMES;

const DUMP_END = 'UI hierchary dumped to:';
// The answer stays bounded whatever the screen: real screens are far
// shallower and smaller than this.
const MAX_DEPTH = 80;
const MAX_NODES = 2000;
const TEXT_LIMIT = 1000;
// A text-less row is named by at most this much of its descendants' texts.
const ROW_NAME_LIMIT = 300;
const ROW_NAME_VISITS = 400;
// The longest text of an empty field that shows its hint as its text.
const HINT_LIMIT = 60;

// The XML of an `exec-out uiautomator dump /dev/tty` answer, or null when
// the dump failed (for example "could not get idle state").
function dumpXml(output) {
  const text = output.toString('utf8');
  const start = text.indexOf('<?xml');
  const end = text.lastIndexOf('</hierarchy>');
  if (start < 0 || end < start) return null;
  return text.slice(start, end + '</hierarchy>'.length);
}

function parseBounds(text) {
  const match = /^\[(-?\d+),(-?\d+)\]\[(-?\d+),(-?\d+)\]$/.exec(String(text || '').trim());
  if (!match) return null;
  const [x1, y1, x2, y2] = match.slice(1).map(Number);
  return { x: x1, y: y1, width: Math.max(0, x2 - x1), height: Math.max(0, y2 - y1) };
}

const ROLES = [
  [/(^|\.)(EditText|AutoCompleteTextView|MultiAutoCompleteTextView|TextInputEditText|SearchAutoComplete|AppCompatEditText)$/, 'textfield'],
  [/(^|\.)(CheckBox|CheckedTextView|AppCompatCheckBox|MaterialCheckBox)$/, 'checkbox'],
  [/(^|\.)(RadioButton|AppCompatRadioButton|MaterialRadioButton)$/, 'radio'],
  [/(^|\.)(Switch|SwitchCompat|SwitchMaterial|MaterialSwitch|ToggleButton)$/, 'switch'],
  [/(^|\.)(SeekBar|RatingBar|Slider)$/, 'slider'],
  [/(^|\.)(Spinner|AppCompatSpinner)$/, 'combobox'],
  [/(^|\.)(Button|ImageButton|MaterialButton|AppCompatButton|FloatingActionButton|ExtendedFloatingActionButton|Chip)$/, 'button'],
  [/(^|\.)(TabWidget|TabLayout|TabView)$/, 'tab'],
  [/(^|\.)(ListView|GridView|RecyclerView|ScrollView|HorizontalScrollView|NestedScrollView|ViewPager|ViewPager2)$/, 'list'],
  [/(^|\.)(ImageView|AppCompatImageView)$/, 'image'],
  [/(^|\.)(TextView|AppCompatTextView|MaterialTextView)$/, 'text'],
  [/(^|\.)WebView$/, 'webview'],
];

function roleOf(className, clickable) {
  for (const [pattern, role] of ROLES) {
    if (pattern.test(className)) return role === 'text' && clickable ? 'button' : role;
  }
  return clickable ? 'button' : 'group';
}

const flag = (element, name) => element.getAttribute(name) === 'true';
const bounded = (text) => (text.length > TEXT_LIMIT ? text.slice(0, TEXT_LIMIT) : text);

function childElements(element) {
  const found = [];
  for (let child = element.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 1 && child.nodeName === 'node') found.push(child);
  }
  return found;
}

// The attributes that carry no text of the app's: what a view inside a
// secure view keeps. Its flags stay too; every other attribute (text,
// content-desc, hint, tooltip, …) is emptied.
const STRUCTURE = new Set(['index', 'class', 'package', 'resource-id', 'bounds', 'drawing-order', 'display-id']);

// Drops every secret from the document before anything reads it. A node
// flagged as a password loses its text whatever its class; any attribute
// that shows a known secret is emptied, and its node counts as secure.
// The app's own names of its views (class, package, resource id) are no
// text a screen shows: a username "notes" is not in "com.example.notes".
// Every node inside a secure node is secure, whatever it shows, down to a
// single digit of a PIN pad: it keeps no text of any kind. The secure
// elements map to the length of the text they had, which a fill must
// delete. `areas` is the bounds a picture must paint, of every secure
// node however deep or far down the dump: one inside another is painted
// with it.
function dropSecrets(root, secrets) {
  const secure = new Map();
  const areas = [];
  const split = splitSecrets(root, secrets);
  const stack = childElements(root).reverse().map((element) => ({ element, inside: false, holder: null }));
  while (stack.length) {
    const { element, inside, holder } = stack.pop();
    const length = (element.getAttribute('text') || '').length;
    const flagged = flag(element, 'password') || split.has(element) || isCodeField(element);
    let isSecure = inside || flagged;
    // A secure view that is no text field (a PIN pad, a masked card number)
    // shows its secret in its description as readily as in its text: it
    // keeps no text of any kind either. A secure field keeps what names it
    // (its description, its hint); only its text is its value.
    const field = roleOf(element.getAttribute('class') || '', false) === 'textfield';
    const emptied = inside || (flagged && !field);
    const attributes = element.attributes;
    for (let i = 0; i < attributes.length; i++) {
      const attribute = attributes[i];
      if (attribute.name === 'bounds') continue;
      const blank = emptied
        ? !STRUCTURE.has(attribute.name) && attribute.value !== 'true' && attribute.value !== 'false'
        : Boolean(secrets) && !STRUCTURE.has(attribute.name) && (secrets.shows(attribute.value) || (attribute.name === 'text' && field && typeof secrets.isWhole === 'function' && secrets.isWhole(attribute.value)));
      if (blank && attribute.value !== '') {
        isSecure = true;
        element.setAttribute(attribute.name, '');
      }
    }
    // The painted area nearest above the children.
    let below = holder;
    if (isSecure) {
      secure.set(element, length);
      element.setAttribute('text', '');
      const bounds = parseBounds(element.getAttribute('bounds'));
      if (bounds && bounds.width > 0 && bounds.height > 0) {
        if (!within(bounds, holder)) areas.push(bounds);
        below = bounds;
      }
    }
    const children = childElements(element);
    for (let i = children.length - 1; i >= 0; i--) stack.push({ element: children[i], inside: isSecure, holder: below });
  }
  return { secure, areas };
}

// A text field for a one-time code, by what names it: its id, hint,
// description or tooltip, its autofill hints ("smsOTPCode"), its text
// while it shows its hint, the hint or description of the view that holds
// it (a text input layout) and the label right before it; or by what it
// is: one of a row of four or more one-character boxes, or a short field
// of digits beside a "send code" action or a countdown. A field whose
// names say password (its id "wifi_password", its hint "Password") holds
// a secret too, whatever its kind says. Either holds a secret like a
// password field does.
function isCodeField(element) {
  if (!isTextField(element)) return false;
  const id = element.getAttribute('resource-id') || '';
  // A field's text names it only while it shows its hint: a short one. A
  // longer text is what was written into it.
  const text = element.getAttribute('text') || '';
  const names = [id.slice(id.indexOf(':id/') + 1), ...['hint', 'content-desc', 'tooltip-text', 'autofill-hints', 'autofillHints'].map((name) => element.getAttribute(name))];
  const parent = element.parentNode;
  if (parent && parent.nodeName === 'node') names.push(parent.getAttribute('hint'), parent.getAttribute('content-desc'));
  let before = element.previousSibling;
  while (before && before.nodeType !== 1) before = before.previousSibling;
  if (before && before.nodeName === 'node' && /TextView$/.test(before.getAttribute('class') || '')) names.push(before.getAttribute('text'));
  // Password words are read in what names the field, and in its text only
  // where that is the whole word, as a hint shown in an empty field is
  // ("Password"): a search for "reset password" is no password.
  const wholeWord = text.trim().toLowerCase().replace(/[:：*]+$/u, '').trim();
  if (namesCodeField(names, PASSWORD_NAMES) || PASSWORD_NAMES.words.includes(wholeWord) || PASSWORD_NAMES.texts.includes(wholeWord)) return true;
  if (namesCodeField(text.length <= HINT_LIMIT ? [...names, text] : names, CODE_NAMES)) return true;
  const box = parseBounds(element.getAttribute('bounds'));
  const oneBox = (node, own) => {
    const b = own || parseBounds(node.getAttribute('bounds'));
    return Boolean(b) && b.height > 0 && b.width <= 2 * b.height && (node.getAttribute('text') || '').length <= 1 && isTextField(node);
  };
  const sameLine = (b) => Boolean(b) && b.y < box.y + box.height && box.y < b.y + b.height;
  if (oneBox(element, box) && aroundWithin(element, 3, (around) =>
    descendants(around).filter((node) => oneBox(node) && sameLine(parseBounds(node.getAttribute('bounds')))).length >= 4)) return true;
  // Digits only, and short: what it holds, or nothing yet (an empty field
  // may show its hint as its text). A text of letters is no hint unless the
  // dump says so: a name typed beside "Send code" reads the same.
  const digits = /^\p{N}{0,10}$/u.test(text) || (text !== '' && text === (element.getAttribute('hint') || ''));
  // Beside it: in the views around it, and within a few of its heights
  // above or below it (its own row, the row under it), not anywhere on the
  // screen those views fill.
  const near = (node) => {
    const b = parseBounds(node.getAttribute('bounds'));
    if (!box || !b || b.width <= 0 || b.height <= 0) return false;
    const reach = 3 * Math.max(box.height, 1);
    return b.y < box.y + box.height + reach && box.y - reach < b.y + b.height;
  };
  return digits && aroundWithin(element, 3, (around) => descendants(around).some((node) => node !== element && near(node) && (
    (flag(node, 'clickable') && namesSendCode([node.getAttribute('text'), node.getAttribute('content-desc'), rowName(node, new Map())], CODE_FIELD_NAMES)) ||
    namesSendCode([node.getAttribute('text')], COUNTDOWN_ONLY))));
}

// A countdown beside a field ("0:59", "30s") tells a code field in a
// language no list knows.
const COUNTDOWN_ONLY = { sendCode: { words: [], phrases: [], texts: [] } };

const isTextField = (element) => roleOf(element.getAttribute('class') || '', false) === 'textfield';

// True when one of the views holding `element`, up to `levels` up, passes `test`.
function aroundWithin(element, levels, test) {
  let around = element.parentNode;
  for (let level = 0; around && around.nodeName === 'node' && level < levels; level++, around = around.parentNode) {
    if (test(around)) return true;
  }
  return false;
}

// The views below `element`, at most a screen's worth.
function descendants(element) {
  const found = [];
  const stack = childElements(element);
  while (stack.length && found.length < 200) {
    const next = stack.pop();
    found.push(next);
    stack.push(...childElements(next));
  }
  return found;
}

// The views that show a known secret only together: side by side on one
// line of the screen, whatever the layouts around them (a recovery code in
// groups, a code in six boxes each in a layout of its own, two halves of
// a password in two containers of a row), read as the screen shows them.
// Each of them counts as secure.
function splitSecrets(root, secrets) {
  const found = new Set();
  if (!secrets || secrets.size === 0) return found;
  const pieces = [];
  const stack = [root];
  while (stack.length && pieces.length < MAX_NODES * 2) {
    const parent = stack.pop();
    const children = childElements(parent);
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
    if (parent === root) continue;
    const text = parent.getAttribute('text') || parent.getAttribute('content-desc') || '';
    if (text !== '') pieces.push({ text, box: parseBounds(parent.getAttribute('bounds')), element: parent });
  }
  for (const i of readTogether(pieces, (text) => secrets.ranges(text))) found.add(pieces[i].element);
  return found;
}

// True when area `a` lies wholly inside area `b` (both {x, y, width, height}).
function within(a, b) {
  return Boolean(a && b) && a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
}

// The name a screen reader announces for a text-less clickable row: the
// texts below it, joined in order. A secure view and all below it stay out
// (they were emptied already; the name never reads them either way).
function rowName(element, secure) {
  const parts = [];
  let length = 0;
  let visits = 0;
  const stack = childElements(element).reverse();
  while (stack.length) {
    const child = stack.pop();
    if (++visits > ROW_NAME_VISITS || length >= ROW_NAME_LIMIT) break;
    if (secure.has(child)) continue;
    const text = (child.getAttribute('content-desc') || child.getAttribute('text') || '').trim();
    if (text) {
      parts.push(text);
      length += text.length + 2;
    }
    const children = childElements(child);
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
  }
  const name = parts.join(', ');
  return name.length > ROW_NAME_LIMIT ? name.slice(0, ROW_NAME_LIMIT) : name;
}

// A view the user sees: flagged so, of some size, and, when the screen's
// size is known, on the screen (a dump keeps the real bounds of views laid
// out beyond its edges).
function visible(element, bounds, screen) {
  if (element.getAttribute('visible-to-user') === 'false' || !bounds || bounds.width <= 0 || bounds.height <= 0) return false;
  if (!screen) return true;
  return bounds.x < screen.width && bounds.y < screen.height && bounds.x + bounds.width > 0 && bounds.y + bounds.height > 0;
}

// One snapshot node of a dump element (its secrets already dropped).
function nodeOf(element, ref, secureElements, screen) {
  const secure = secureElements.has(element);
  const className = element.getAttribute('class') || '';
  const text = element.getAttribute('text') || '';
  const description = element.getAttribute('content-desc') || '';
  const clickable = flag(element, 'clickable');
  const checkable = flag(element, 'checkable');
  const role = roleOf(className, clickable);
  const editable = role === 'textfield';
  const bounds = parseBounds(element.getAttribute('bounds'));
  const actions = [];
  if (clickable) actions.push('click');
  if (flag(element, 'long-clickable')) actions.push('longClick');
  if (flag(element, 'scrollable')) actions.push('scroll');
  if (checkable) actions.push('check');
  let label = description || (editable ? '' : text);
  if (!label && !editable && (clickable || checkable) && !secure) label = rowName(element, secureElements);
  const node = {
    ref,
    role,
    type: className,
    label: bounded(label),
    value: secure ? '' : bounded(editable ? text : description ? text : ''),
    identifier: element.getAttribute('resource-id') || '',
    enabled: element.getAttribute('enabled') !== 'false',
    editable,
    password: secure,
    focused: flag(element, 'focused'),
    selected: flag(element, 'selected'),
    actions,
    visibleToUser: visible(element, bounds, screen),
    bounds,
  };
  if (checkable) node.checked = flag(element, 'checked');
  return node;
}

// The window a dump shows: the union of its top-level views' bounds.
function windowOf(root) {
  let area = null;
  for (const element of childElements(root)) {
    const b = parseBounds(element.getAttribute('bounds'));
    if (!b || b.width <= 0 || b.height <= 0) continue;
    const x2 = b.x + b.width;
    const y2 = b.y + b.height;
    area = area
      ? { x1: Math.min(area.x1, b.x), y1: Math.min(area.y1, b.y), x2: Math.max(area.x2, x2), y2: Math.max(area.y2, y2) }
      : { x1: b.x, y1: b.y, x2, y2 };
  }
  return area && { x: area.x1, y: area.y1, width: area.x2 - area.x1, height: area.y2 - area.y1 };
}

// The screen's frame at the moment of a dump. `wm size` tells the screen in
// its natural orientation only; the dump tells its rotation (a quarter
// turn swaps the sides) and its window's bounds, which the frame must
// hold: a window reaching beyond the frame the rotation gives means the
// other orientation, or, fitting neither, a screen at least that large.
function screenFrame(natural, rotation, window) {
  const reach = window ? { width: window.x + window.width, height: window.y + window.height } : null;
  if (!natural) return reach;
  const upright = { width: natural.width, height: natural.height };
  const turned = { width: natural.height, height: natural.width };
  const fits = (frame) => !reach || (reach.width <= frame.width && reach.height <= frame.height);
  const first = rotation === 1 || rotation === 3 ? turned : upright;
  const other = first === turned ? upright : turned;
  if (fits(first)) return first;
  if (fits(other)) return other;
  return { width: Math.max(first.width, reach.width), height: Math.max(first.height, reach.height) };
}

// A parsed dump: the nodes in document order (at most MAX_NODES, none
// deeper than MAX_DEPTH, `truncated` when some were left out), each entry
// with its element and its parent entry, and the document for XPath.
// `secrets` (KnownSecrets) names what else counts as secure; `natural`
// ({width, height}, the screen in its natural orientation) with the dump's
// rotation gives the `frame` that tells which views are on the screen;
// `window` is the bounds of the window the dump shows.
function readDump(xml, secrets = null, natural = null) {
  const errors = [];
  const document = new DOMParser({ onError: (level, message) => level !== 'warning' && errors.push(message) }).parseFromString(xml, 'text/xml');
  const root = document && document.documentElement;
  if (!root || root.nodeName !== 'hierarchy' || errors.length) throw new RunnerError('the window dump is not readable', 'dumpFailed');
  const rotation = /^[0-3]$/.test(root.getAttribute('rotation') || '') ? Number(root.getAttribute('rotation')) : null;
  const window = windowOf(root);
  const frame = screenFrame(natural, rotation, window);
  const { secure, areas: secureAreas } = dropSecrets(root, secrets);
  const nodes = [];
  const elements = [];
  let truncated = false;
  const stack = childElements(root)
    .map((element, i) => ({ element, ref: `e${i}`, depth: 1, parent: null }))
    .reverse();
  while (stack.length) {
    const { element, ref, depth, parent } = stack.pop();
    if (nodes.length >= MAX_NODES) {
      truncated = true;
      break;
    }
    const node = nodeOf(element, ref, secure, frame);
    const entry = {
      element,
      node,
      parent,
      text: element.getAttribute('text') || '',
      description: element.getAttribute('content-desc') || '',
      // What a fill must delete, counted before the text was dropped.
      length: secure.has(element) ? secure.get(element) : (element.getAttribute('text') || '').length,
    };
    nodes.push(node);
    elements.push(entry);
    const children = childElements(element);
    if (children.length && depth >= MAX_DEPTH) {
      truncated = true;
      continue;
    }
    for (let i = children.length - 1; i >= 0; i--) stack.push({ element: children[i], ref: `${ref}.${i}`, depth: depth + 1, parent: entry });
  }
  return { document, nodes, elements, truncated, secureCount: secure.size, secureAreas, frame, window, rotation };
}

function findByRef(dump, ref) {
  const wanted = String(ref || '').trim().replace(/^@/, '');
  return dump.nodes.find((node) => node.ref === wanted) || null;
}

function entryOf(dump, node) {
  return dump.elements.find((entry) => entry.node === node) || null;
}

// The name an observation shows for a node: its label, else its id, else its value.
function shownName(node) {
  return node.label.trim() || node.identifier.trim() || node.value.trim();
}

function isXPath(selector) {
  return selector.startsWith('xpath=') || selector.startsWith('/') || selector.startsWith('(') || selector.startsWith('./');
}

// The nodes a selector names, in document order: "text=V" (a view's text
// or content-desc, or the name an observation shows for it: a row's from
// its texts, a field's id), "id=V" (the whole resource id or its ":id/V" end),
// "label=V" (content-desc only) or an XPath over the dump. A CSS selector
// cannot name a view. An empty value names nothing.
function findBySelector(dump, selector) {
  const text = String(selector || '').trim();
  const prefixed = (prefix) => (text.startsWith(prefix) ? text.slice(prefix.length) : null);
  const matching = (test) => dump.elements.filter(test).map((entry) => entry.node);
  let wanted;
  if ((wanted = prefixed('text=')) !== null) {
    const name = wanted.trim();
    return name === ''
      ? []
      : matching((entry) => entry.text === wanted || entry.description === wanted || shownName(entry.node) === name);
  }
  if ((wanted = prefixed('id=')) !== null) {
    return wanted === ''
      ? []
      : matching((entry) => {
          const id = entry.node.identifier;
          return id === wanted || id.endsWith(`:id/${wanted}`);
        });
  }
  if ((wanted = prefixed('label=')) !== null) {
    return wanted === '' ? [] : matching((entry) => entry.description === wanted);
  }
  if (isXPath(text)) {
    const expression = text.startsWith('xpath=') ? text.slice('xpath='.length) : text;
    let selected;
    try {
      selected = xpath.select(expression, dump.document);
    } catch {
      throw new RunnerError('the XPath selector is not valid', 'selectorInvalid');
    }
    const chosen = new Set(Array.isArray(selected) ? selected : []);
    return matching((entry) => chosen.has(entry.element));
  }
  throw new RunnerError(
    'a CSS selector cannot name a view on an Android screen: use text=, id=, label= or an XPath',
    'selectorUnsupported',
  );
}

module.exports = { dumpXml, readDump, screenFrame, within, findByRef, findBySelector, entryOf, parseBounds, DUMP_END, MAX_DEPTH, MAX_NODES };
