'use strict';
// A uiautomator window dump read into the runner's snapshot nodes, and the
// selectors that find a node in it. A node's ref is its path of element
// positions from the window ("e0.3.1"), so the same node of the same
// screen keeps its ref from one dump to the next.
//
// A secure node (flagged as a password, whatever its class, or showing a
// secret the exploration knows, as a password field does after the app's
// "show password" toggle) loses its text before anything reads the dump:
// snapshots, names, selectors and XPath all see it empty.
const { DOMParser } = require('@xmldom/xmldom');
const xpath = require('xpath');
const { RunnerError } = require('../errors');

const DUMP_END = 'UI hierchary dumped to:';
// The answer stays bounded whatever the screen: real screens are far
// shallower and smaller than this.
const MAX_DEPTH = 80;
const MAX_NODES = 2000;
const TEXT_LIMIT = 1000;
// A text-less row is named by at most this much of its descendants' texts.
const ROW_NAME_LIMIT = 300;
const ROW_NAME_VISITS = 400;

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

// Every element of the document in document order, without recursion: a
// dump thousands of levels deep must not exhaust the stack.
function* allElements(root) {
  const stack = childElements(root).reverse();
  while (stack.length) {
    const element = stack.pop();
    yield element;
    const children = childElements(element);
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
  }
}

// Drops every secret from the document before anything reads it. A node
// flagged as a password loses its text whatever its class; any attribute
// that shows a known secret is emptied, and its node counts as secure.
// The secure elements map to the length of the text they had, which a
// fill must delete.
function dropSecrets(root, secrets) {
  const secure = new Map();
  for (const element of allElements(root)) {
    const length = (element.getAttribute('text') || '').length;
    if (flag(element, 'password')) {
      secure.set(element, length);
      element.setAttribute('text', '');
    }
    if (!secrets) continue;
    const attributes = element.attributes;
    for (let i = 0; i < attributes.length; i++) {
      const attribute = attributes[i];
      if (attribute.name !== 'bounds' && secrets.shows(attribute.value)) {
        secure.set(element, length);
        element.setAttribute(attribute.name, '');
      }
    }
  }
  return secure;
}

// The name a screen reader announces for a text-less clickable row: the
// texts below it, joined in order (secure ones were emptied already).
function rowName(element) {
  const parts = [];
  let length = 0;
  let visits = 0;
  for (const child of allElements(element)) {
    if (++visits > ROW_NAME_VISITS || length >= ROW_NAME_LIMIT) break;
    const text = (child.getAttribute('content-desc') || child.getAttribute('text') || '').trim();
    if (!text) continue;
    parts.push(text);
    length += text.length + 2;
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
function nodeOf(element, ref, secure, screen) {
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
  if (!label && !editable && (clickable || checkable)) label = rowName(element);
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

// A parsed dump: the nodes in document order (at most MAX_NODES, none
// deeper than MAX_DEPTH, `truncated` when some were left out), each entry
// with its element and its parent entry, and the document for XPath.
// `secrets` (KnownSecrets) names what else counts as secure; `screen`
// ({width, height}) tells which views are on the screen.
function readDump(xml, secrets = null, screen = null) {
  const errors = [];
  const document = new DOMParser({ onError: (level, message) => level !== 'warning' && errors.push(message) }).parseFromString(xml, 'text/xml');
  const root = document && document.documentElement;
  if (!root || root.nodeName !== 'hierarchy' || errors.length) throw new RunnerError('the window dump is not readable', 'dumpFailed');
  const secure = dropSecrets(root, secrets);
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
    const node = nodeOf(element, ref, secure.has(element), screen);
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
  return { document, nodes, elements, truncated, secureCount: secure.size };
}

function findByRef(dump, ref) {
  const wanted = String(ref || '').trim().replace(/^@/, '');
  return dump.nodes.find((node) => node.ref === wanted) || null;
}

function entryOf(dump, node) {
  return dump.elements.find((entry) => entry.node === node) || null;
}

function isXPath(selector) {
  return selector.startsWith('xpath=') || selector.startsWith('/') || selector.startsWith('(') || selector.startsWith('./');
}

// The nodes a selector names, in document order: "text=V" (a view's text
// or content-desc), "id=V" (the whole resource id or its ":id/V" end),
// "label=V" (content-desc only) or an XPath over the dump. A CSS selector
// cannot name a view. An empty value names nothing.
function findBySelector(dump, selector) {
  const text = String(selector || '').trim();
  const prefixed = (prefix) => (text.startsWith(prefix) ? text.slice(prefix.length) : null);
  const matching = (test) => dump.elements.filter(test).map((entry) => entry.node);
  let wanted;
  if ((wanted = prefixed('text=')) !== null) {
    return wanted === '' ? [] : matching((entry) => entry.text === wanted || entry.description === wanted);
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

module.exports = { dumpXml, readDump, findByRef, findBySelector, entryOf, parseBounds, DUMP_END, MAX_DEPTH, MAX_NODES };
