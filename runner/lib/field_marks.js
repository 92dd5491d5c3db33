'use strict';
// Which form fields the actions in a page have acted on, added as an init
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
  Object.defineProperty(window, '__qorvaFieldActedOn', {
    value: (field) => changed.has(field) || Boolean(field && field.form && submittedForms.has(field.form)),
  });
})()`;

module.exports = { FIELD_MARKS_SCRIPT };
