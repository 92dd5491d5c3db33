'use strict';
// Which form fields the actions in a page have acted on, and which fields
// held a password before the page showed it in clear, added as an init
// script so every document starts with a clean slate. The browser gives
// every empty required field a validation message from the start ("Please
// fill out this field."), so a page reading that reports them all tells the
// agent about errors nobody made. The server's page readings report a
// field's own message only when window.__qorvaFieldActedOn(field) is true:
// its value was changed, it failed the check of a submission an action
// started, or its form was submitted.

const FIELD_MARKS_SCRIPT = String.raw`(() => {
  if (window.__qorvaFieldActedOn) return;
  const changed = new WeakSet();
  const submittedForms = new WeakSet();
  // A check the browser runs while a click or an Enter is handled is the
  // submission that input started; one a page script runs on its own (on
  // load, say) is not.
  let acting = false;
  const act = (event) => {
    if (!event.isTrusted || acting) return;
    acting = true;
    setTimeout(() => { acting = false; }, 0);
  };
  const fieldOf = (event) => {
    const target = event.composedPath()[0];
    return target instanceof Element && target.matches('input, textarea, select') ? target : null;
  };
  const options = { capture: true, passive: true };
  addEventListener('click', act, options);
  for (const type of ['keydown', 'keypress']) {
    addEventListener(type, (event) => { if (event.key === 'Enter') act(event); }, options);
  }
  for (const type of ['input', 'change']) {
    addEventListener(type, (event) => { const field = fieldOf(event); if (field) changed.add(field); }, options);
  }
  addEventListener('invalid', (event) => { const field = fieldOf(event); if (acting && field) changed.add(field); }, options);
  addEventListener('submit', (event) => { if (event.target instanceof HTMLFormElement) submittedForms.add(event.target); }, options);
  // A password field the page turns into a text field (its own "show
  // password" eye) still holds the password: it is marked, and the masks
  // and readings that know the password fields know it by the mark. A mark
  // the page takes away comes back.
  const secrets = new WeakSet();
  const SECRET = 'data-qorva-secret';
  new MutationObserver((records) => {
    for (const record of records) {
      const field = record.target;
      if (!(field instanceof HTMLInputElement)) continue;
      if (record.attributeName === 'type' && String(record.oldValue || '').toLowerCase() === 'password') secrets.add(field);
      if (secrets.has(field) && !field.hasAttribute(SECRET)) field.setAttribute(SECRET, '');
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['type', SECRET], attributeOldValue: true });
  Object.defineProperty(window, '__qorvaFieldActedOn', {
    value: (field) => changed.has(field) || Boolean(field && field.form && submittedForms.has(field.form)),
  });
})()`;

module.exports = { FIELD_MARKS_SCRIPT };
