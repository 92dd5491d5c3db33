'use strict';
// A uiautomator window dump read into the runner's snapshot nodes, and the
// selectors that find a node in it. A node's ref is its path of element
// positions from the window ("e0.3.1"), so the same node of the same
// screen keeps its ref from one dump to the next.
const { DOMParser } = require('@xmldom/xmldom');
const xpath = require('xpath');
const { RunnerError } = require('../errors');

const DUMP_END = 'UI hierchary dumped to:';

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
  [/(^|\.)(EditText|AutoCompleteTextView|MultiAutoCompleteTextView|TextInputEditText|SearchAutoComplete)$/, 'textfield'],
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

// One snapshot node of a dump element. A secure field's text never leaves
// the runner: the node says it is a password and carries no value.
function nodeOf(element, ref) {
  const className = element.getAttribute('class') || '';
  const text = element.getAttribute('text') || '';
  const description = element.getAttribute('content-desc') || '';
  const clickable = flag(element, 'clickable');
  const role = roleOf(className, clickable);
  const editable = role === 'textfield';
  const password = flag(element, 'password');
  const bounds = parseBounds(element.getAttribute('bounds'));
  const actions = [];
  if (clickable) actions.push('click');
  if (flag(element, 'long-clickable')) actions.push('longClick');
  if (flag(element, 'scrollable')) actions.push('scroll');
  if (flag(element, 'checkable')) actions.push('check');
  const node = {
    ref,
    role,
    type: className,
    label: description || (editable ? '' : text),
    value: password ? '' : editable ? text : description ? text : '',
    identifier: element.getAttribute('resource-id') || '',
    enabled: element.getAttribute('enabled') !== 'false',
    editable,
    password,
    focused: flag(element, 'focused'),
    selected: flag(element, 'selected'),
    actions,
    visibleToUser: element.getAttribute('visible-to-user') !== 'false' && !!bounds && bounds.width > 0 && bounds.height > 0,
    bounds,
  };
  if (flag(element, 'checkable')) node.checked = flag(element, 'checked');
  return node;
}

function childElements(element) {
  const found = [];
  for (let child = element.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 1 && child.nodeName === 'node') found.push(child);
  }
  return found;
}

// A parsed dump: the nodes in document order, each dump element's ref, and
// the document for XPath.
function readDump(xml) {
  const errors = [];
  const document = new DOMParser({ onError: (level, message) => level !== 'warning' && errors.push(message) }).parseFromString(xml, 'text/xml');
  const root = document && document.documentElement;
  if (!root || root.nodeName !== 'hierarchy' || errors.length) throw new RunnerError('the window dump is not readable', 'dumpFailed');
  const nodes = [];
  const elements = [];
  const walk = (element, ref) => {
    const node = nodeOf(element, ref);
    nodes.push(node);
    elements.push({ element, node, text: element.getAttribute('text') || '', description: element.getAttribute('content-desc') || '' });
    childElements(element).forEach((child, i) => walk(child, `${ref}.${i}`));
  };
  childElements(root).forEach((child, i) => walk(child, `e${i}`));
  return { document, nodes, elements };
}

function findByRef(dump, ref) {
  const wanted = String(ref || '').trim().replace(/^@/, '');
  return dump.nodes.find((node) => node.ref === wanted) || null;
}

function isXPath(selector) {
  return selector.startsWith('xpath=') || selector.startsWith('/') || selector.startsWith('(') || selector.startsWith('./');
}

// The nodes a selector names, in document order: "text=V", "id=V",
// "label=V" or an XPath over the dump. A CSS selector cannot name a view.
function findBySelector(dump, selector) {
  const text = String(selector || '').trim();
  const prefixed = (prefix) => (text.startsWith(prefix) ? text.slice(prefix.length) : null);
  let wanted;
  if ((wanted = prefixed('text=')) !== null) {
    return dump.elements.filter((entry) => entry.text === wanted || entry.description === wanted).map((entry) => entry.node);
  }
  if ((wanted = prefixed('id=')) !== null) {
    return dump.elements
      .filter((entry) => {
        const id = entry.node.identifier;
        return id !== '' && (id === wanted || id.endsWith(`:id/${wanted}`));
      })
      .map((entry) => entry.node);
  }
  if ((wanted = prefixed('label=')) !== null) {
    return dump.elements.filter((entry) => entry.description === wanted).map((entry) => entry.node);
  }
  if (isXPath(text)) {
    const expression = text.startsWith('xpath=') ? text.slice('xpath='.length) : text;
    let selected;
    try {
      selected = xpath.select(expression, dump.document);
    } catch {
      throw new RunnerError('the XPath selector is not valid', 'selectorInvalid');
    }
    const list = Array.isArray(selected) ? selected : [];
    return dump.elements.filter((entry) => list.includes(entry.element)).map((entry) => entry.node);
  }
  throw new RunnerError(
    'a CSS selector cannot name a view on an Android screen: use text=, id=, label= or an XPath',
    'selectorUnsupported',
  );
}

function centre(node) {
  const b = node.bounds;
  return { x: Math.floor(b.x + b.width / 2), y: Math.floor(b.y + b.height / 2) };
}

module.exports = { dumpXml, readDump, findByRef, findBySelector, parseBounds, centre, DUMP_END };
