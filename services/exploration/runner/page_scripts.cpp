/*
 * Builds three JavaScript expressions to evaluate in the explored page and hands each out as a
 * string that is built once. One returns a readable snapshot with a selector for each listed
 * element, one returns hashes for cheap comparison of two moments, and one covers sensitive fields
 * and reports whether that worked. The first two start with the same helper text, so they judge
 * visibility, names, errors and form values alike. Each script is a function called on the spot,
 * and its value is a plain object.
 */
#include "services/exploration/runner/page_scripts.hpp"

namespace qorva::exploration {
namespace {

// The helpers both readings share, word for word.
std::string shared_helpers() {
    // The text is pasted inside the calling script's function, so its constants are local there
    // and both scripts rely on their names. Order matters: errors are collected before messages,
    // because a message already listed as an error is skipped. Each list holds at most 20
    // different texts of up to 300 characters. Form values never appear as typed in formEntries: a
    // ticked box "agree" gives "agree=checked", a filled password "pw" gives "pw=set", and other
    // filled fields give a hash with the length.
    return "const SENSITIVE = " + std::string(kSensitiveFieldSelectors) + ";\n" + R"js(
const clean = (v) => String(v == null ? '' : v).replace(/\s+/g, ' ').trim();
const visible = (e) => {
  const s = getComputedStyle(e);
  if (s.display === 'none' || s.visibility === 'hidden') return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const roleOf = (e) => {
  const role = e.getAttribute('role');
  if (role) return role;
  const tag = e.tagName.toLowerCase();
  if (tag === 'button') return 'button';
  if (tag === 'a') return 'link';
  if (tag === 'select') return 'combobox';
  if (tag === 'textarea') return 'textbox';
  if (tag === 'input') {
    const type = (e.getAttribute('type') || 'text').toLowerCase();
    if (type === 'checkbox' || type === 'radio') return type;
    if (type === 'submit' || type === 'button') return 'button';
    return 'textbox';
  }
  return tag;
};
const textOf = (e) => clean(e.innerText || e.textContent);
const namedBy = (e, attr) => (e.getAttribute(attr) || '').split(/\s+/).filter(Boolean)
  .map((id) => document.getElementById(id)).filter(Boolean).map(textOf).filter(Boolean).join(' ');
const labelOf = (e) => {
  const named = namedBy(e, 'aria-labelledby');
  if (named) return named;
  if (e.id) {
    const label = Array.from(document.querySelectorAll('label')).find((l) => l.htmlFor === e.id);
    const text = label ? textOf(label) : '';
    if (text) return text;
  }
  const enclosing = e.closest('label');
  return enclosing ? textOf(enclosing) : '';
};
const nameOf = (e) => {
  const options = [labelOf(e), e.getAttribute('aria-label'), e.getAttribute('placeholder'), e.getAttribute('alt'),
    e.getAttribute('title'), e.innerText, e.textContent, e.getAttribute('name')];
  for (const option of options) {
    const text = clean(option);
    if (text) return text.slice(0, 120);
  }
  return '';
};
const isDisabled = (e) => Boolean(e.disabled) || e.getAttribute('aria-disabled') === 'true';
const remember = (list, v) => {
  const text = clean(v).slice(0, 300);
  if (!text || list.includes(text) || list.length >= 20) return;
  list.push(text);
};
const hash = (v) => {
  let h = 2166136261;
  for (let i = 0; i < v.length; i++) {
    h ^= v.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0).toString(36) + ':' + v.length;
};
// The application's own notes (a save that worked, a form refused as a
// whole) are messages, whatever classes their items carry.
const NOTES = '.messagelist, .errornote, [role="alert"], [role="status"]';
const validationErrors = [];
for (const e of document.querySelectorAll('.error, .invalid-feedback, .field-error, .form-error, [aria-invalid="true"], [aria-errormessage], [data-error]')) {
  if (!visible(e) || e.closest(NOTES)) continue;
  remember(validationErrors, e.innerText || e.textContent || e.getAttribute('aria-description') ||
    namedBy(e, 'aria-errormessage') || namedBy(e, 'aria-describedby'));
}
const fields = Array.from(document.querySelectorAll('input,textarea,select')).filter(visible);
// The browser's own message of a field counts only once an action changed
// the field or submitted its form (the runner marks both): every untouched
// required field has one from the start.
const actedOn = typeof window.__qorvaFieldActedOn === 'function' ? window.__qorvaFieldActedOn : () => false;
for (const e of fields) {
  if (typeof e.validationMessage === 'string' && e.validationMessage && actedOn(e)) {
    remember(validationErrors, e.validationMessage);
  }
}
const messages = [];
for (const e of document.querySelectorAll(NOTES + ', [aria-live], .alert, .toast, .notice, [data-toast], [data-notice], [data-feedback], [class*="toast"], [class*="notice"]')) {
  if (!visible(e)) continue;
  const text = e.innerText || e.textContent || e.getAttribute('aria-label') || '';
  if (!validationErrors.includes(clean(text).slice(0, 300))) remember(messages, text);
}
const formEntries = [];
for (const e of fields) {
  const key = clean(e.getAttribute('name') || e.getAttribute('aria-label') || e.getAttribute('data-test') || e.id || roleOf(e));
  if (!key) continue;
  const type = (e.getAttribute('type') || '').toLowerCase();
  let state;
  if (type === 'checkbox' || type === 'radio') state = e.checked ? 'checked' : 'unchecked';
  else if (type === 'password' || e.matches(SENSITIVE)) state = e.value ? 'set' : 'empty';
  else state = e.value ? hash(e.value) : 'empty';
  formEntries.push(key + '=' + state);
}
const INTERACTIVE = 'button,a,input,textarea,select,summary,[role],[contenteditable="true"]';
const bodyText = document.body ? clean(document.body.innerText) : '';
)js";
}

// A selector is used only if it matches exactly one element. Attributes are tried first, so a
// unique input named "email" gives input[name="email"]; otherwise a path of up to 8 nth-of-type
// steps is tried. Elements without a name or a unique selector are left out.
std::string build_observe_script() {
    // Elements are keyed by role, name and disabled state, and the last one wins: two enabled
    // "Delete" buttons become one entry with the second one's selector. totalElements counts these
    // entries before the cut to 80, so it can exceed the length of `elements`.
    return "(() => {\n" + shared_helpers() + R"js(
const escape = (v) => (window.CSS && typeof CSS.escape === 'function')
  ? CSS.escape(v) : String(v).replace(/[^A-Za-z0-9_-]/g, (c) => '\\' + c);
const unique = (s) => {
  try { return document.querySelectorAll(s).length === 1; } catch (e) { return false; }
};
const selectorOf = (e) => {
  const tag = e.tagName.toLowerCase();
  for (const attr of ['data-testid', 'data-test', 'id', 'name', 'aria-label']) {
    const value = e.getAttribute(attr);
    if (!value) continue;
    const candidate = attr === 'id' ? '#' + escape(value) : tag + '[' + attr + '="' + escape(value) + '"]';
    if (unique(candidate)) return candidate;
  }
  const parts = [];
  let current = e;
  while (current && current !== document.documentElement && parts.length < 8) {
    const parent = current.parentElement;
    let n = 1;
    if (parent) {
      for (const sibling of parent.children) {
        if (sibling === current) break;
        if (sibling.tagName === current.tagName) n++;
      }
    }
    parts.unshift(current.tagName.toLowerCase() + ':nth-of-type(' + n + ')');
    current = parent;
  }
  const path = parts.join(' > ');
  return path && unique(path) ? path : '';
};
const distinct = new Map();
for (const e of document.querySelectorAll(INTERACTIVE)) {
  if (!visible(e)) continue;
  const item = { role: roleOf(e), name: nameOf(e), disabled: isDisabled(e), selector: selectorOf(e) };
  if (!item.name || !item.selector) continue;
  distinct.set(item.role + '|' + item.name + '|' + (item.disabled ? 'true' : 'false'), item);
}
const all = Array.from(distinct.values())
  .sort((a, b) => (a.role + '|' + a.name).localeCompare(b.role + '|' + b.name));
return {
  url: location.href,
  title: document.title,
  visibleText: bodyText.slice(0, 8000),
  elements: all.slice(0, 80),
  totalElements: all.length,
  validationErrors,
  messages,
  formState: formEntries.slice(0, 40).join('|'),
  truncated: all.length > 80 || validationErrors.length >= 20 || messages.length >= 20 || bodyText.length > 8000,
};
})())js";
}

// Two results with the same signature mean that URL, title, text, elements, form values and
// feedback all hashed alike. Ticking a checkbox changes the signature through the form hash even
// when the visible text stays the same.
std::string build_probe_script() {
    // Keys and form entries are sorted before hashing, so a mere change of order in the document
    // does not alter those two hashes. Unlike the snapshot, elements with equal keys are all kept,
    // so a second "Delete" button changes the count and the hash. The text hash covers the whole
    // body text, not just the first 8000 characters. `loading` is reported beside the signature
    // and is not part of it.
    return "(() => {\n" + shared_helpers() + R"js(
const keys = [];
for (const e of document.querySelectorAll(INTERACTIVE)) {
  if (!visible(e)) continue;
  const name = nameOf(e);
  if (!name) continue;
  keys.push(roleOf(e) + '|' + name + '|' + (isDisabled(e) ? '1' : '0'));
}
keys.sort();
formEntries.sort();
const textHash = hash(bodyText);
const elementsHash = hash(keys.join('\n'));
const formHash = hash(formEntries.join('\n'));
const feedbackHash = hash(validationErrors.join('\n') + '\n' + messages.join('\n'));
return {
  url: location.href,
  title: document.title,
  signature: hash([location.href, document.title, textHash, elementsHash, formHash, feedbackHash].join('\n')),
  textLength: bodyText.length,
  elementCount: keys.length,
  formFieldCount: fields.length,
  validationErrors,
  messages,
  loading: Boolean(document.querySelector('[aria-busy="true"], [data-loading="true"], .loading, .spinner, [class*="skeleton"]')),
  truncated: false,
};
})())js";
}

// Can be run repeatedly: the style element is found again by its id and added only once. The
// fields are checked on each run, so a page rule that overrides the colour gives masked: false. A
// page without matching fields gives masked: true.
std::string build_mask_script() {
    // The selectors are pasted without quotes, so the constant must itself be a JavaScript string
    // literal, as in shared_helpers.
    return std::string("(() => {\nconst SENSITIVE = ") + std::string(kSensitiveFieldSelectors) + ";\n" +
           "const ID = '" + std::string(kSensitiveMaskStyleId) + "';\n" + "const COLOUR = '" +
           std::string(kSensitiveMaskColour) + "';\n" + R"js(
let style = document.getElementById(ID);
if (!style) {
  style = document.createElement('style');
  style.id = ID;
  style.textContent = SENSITIVE + '{background:' + COLOUR + ' !important;background-image:none !important;' +
    'color:transparent !important;-webkit-text-fill-color:transparent !important;text-shadow:none !important;' +
    'caret-color:transparent !important;box-shadow:none !important;filter:none !important;}';
  (document.head || document.documentElement).appendChild(style);
}
for (const field of document.querySelectorAll(SENSITIVE)) {
  if (getComputedStyle(field).backgroundColor !== COLOUR) return { masked: false };
}
return { masked: true };
})())js";
}

}  // namespace

const std::string& observe_snapshot_script() {
    // Built on the first call, with thread-safe initialisation; the returned reference stays valid
    // until the program's statics are destroyed. The two functions below work the same way.
    static const std::string script = build_observe_script();
    return script;
}

const std::string& page_probe_script() {
    static const std::string script = build_probe_script();
    return script;
}

const std::string& sensitive_mask_script() {
    static const std::string script = build_mask_script();
    return script;
}

}  // namespace qorva::exploration
