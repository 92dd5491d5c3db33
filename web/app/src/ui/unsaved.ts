// Text typed and not saved yet, and the one way of leaving it while there is
// some: a link inside the interface, the product switcher, Back, another item
// of the page (another node) and a dialog's Escape, ✕ or a click beside it
// ask first (in the interface's own dialog, which the shell shows); closing
// the tab or the window, or a reload, gets the browser's own question.
//
// The guard belongs to the typing, not to the editors: every text field,
// text area and editable element of the document is followed from the
// writer's first keystroke in it, and holds while its text differs from the
// text the interface last put there itself (the text it was loaded with, or
// nothing). A field joins by being one; nothing lists them. A field whose
// text the interface replaces while it holds nothing of the writer's (a form
// loaded with another record after the writer agreed) is taken as loaded
// with that text; the interface itself never replaces what the writer typed
// (tests/web/sources/typed_fields.test.mjs walks the places that could).
//
// An editor that knows more than its fields (the website's blocks removed
// or moved, a chapter's pasted image) says so with `useUnsavedEdits(dirty)`,
// and puts the ref it returns on the elements around its fields: once the
// editor is saved (dirty turns false) the text of those fields is what is
// stored, and they hold no more.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import { Store } from './store';

// What the question is about: leaving the page, opening another item of it
// in place of the one edited, another version of what the page shows (the
// outline's version picker, whether a node is open or not), or closing a dialog.
// 'panel': the item's panel closes where the page changed under it (a draft without its node).
export type LeaveKind = 'page' | 'item' | 'version' | 'dialog' | 'panel';

export interface LeaveQuestion {
  kind: LeaveKind;
  // What holds unsaved text, as the question names it.
  what: string[];
  go: () => void;
  stay: () => void;
}

// The question the shell shows while a leave waits for the writer's answer.
export const leaveQuestion = new Store<LeaveQuestion | null>(null);

// ---- Typed fields ----------------------------------------------------------

// The input types a writer types words into (a search box's words are no
// work of theirs, and are not kept anywhere).
const TEXT_TYPES = new Set(['text', 'email', 'url', 'tel', 'password', 'number']);

// A text field, a text area, or the host element of editable content.
type TypingField = HTMLElement;

function typingField(target: EventTarget | null): TypingField | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement) return TEXT_TYPES.has(target.type) ? target : null;
  if (target instanceof HTMLElement && target.isContentEditable) {
    // The editing host, whatever element inside it the event names.
    let host: HTMLElement = target;
    while (host.parentElement?.isContentEditable) host = host.parentElement;
    return host;
  }
  return null;
}

function textOf(field: TypingField): string {
  return field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement ? field.value : field.textContent ?? '';
}

// Each field typed in: the text it was loaded with, and its text when the
// writer last typed (or when it was loaded). A text that is neither was put
// there by the interface since. Into a field holding nothing of the writer's,
// that is what the field is loaded with now. Into a field that held the
// writer's unsaved text, it is no load: the field still differs from what it
// was loaded with (unless the interface put that very text back, as a chat
// box emptied of the message it sent), and leaving still asks. A wrong guess
// here costs a question, never the writer's words; what the writer agreed to
// give up, or an editor saved, is settled below and asks no more.
interface Typed { loaded: string; seen: string }
const fields = new Map<TypingField, Typed>();

function follow(field: TypingField): Typed {
  const text = textOf(field);
  const typed = fields.get(field);
  if (!typed) {
    const fresh = { loaded: text, seen: text };
    fields.set(field, fresh);
    return fresh;
  }
  if (typed.seen !== text) {
    if (typed.seen === typed.loaded) typed.loaded = text;
    typed.seen = text;
  }
  return typed;
}

function fieldDirty(field: TypingField): boolean {
  if (!field.isConnected) {
    fields.delete(field);
    return false;
  }
  const typed = follow(field);
  return typed.seen !== typed.loaded;
}

// A field that is neither in the document nor typed in counts for nothing.
function dirtyFields(within?: Element): TypingField[] {
  return [...fields.keys()].filter((field) => (!within || within.contains(field)) && fieldDirty(field));
}

// The field as the question names it: by its label, else its own name.
function fieldName(field: TypingField): string {
  const labelled = field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement ? field.labels?.[0]?.textContent : null;
  const label = (labelled || field.getAttribute('aria-label') || field.getAttribute('placeholder') || field.id || '').trim();
  return t('leave.field', { label });
}

// The text of every followed field inside `within` is now what it was loaded with.
function settle(within?: Element): void {
  for (const [field, typed] of fields) {
    if (within && !within.contains(field)) continue;
    typed.loaded = textOf(field);
    typed.seen = typed.loaded;
  }
}

// The text typed inside `within` was used: sent with a request that took it
// (a generation's instruction), it holds the page no more.
export function textUsed(within: Element | null): void {
  if (within) settle(within);
}

// A box's text once the message `sent` from it was answered: emptied if it
// still holds just that message, else kept as the writer changed it since (a
// next message typed while the answer was awaited).
export function clearSent(sent: string): (now: string) => string {
  return (now) => (now === sent ? '' : now);
}

// ---- Editors ---------------------------------------------------------------

interface Editor { name: string; elements: Set<Element> }
// Each editor with unsaved edits.
const editors = new Set<Editor>();

function editorsWithin(within?: Element): Editor[] {
  return [...editors].filter((editor) => !within || [...editor.elements].some((element) => within.contains(element)));
}

// `name` says what the edits are in ("the chapter \"Sign in\""). The ref goes
// on the elements that hold the editor's fields.
export function useUnsavedEdits(dirty: boolean, name: string): (element: Element | null) => void {
  const editor = useRef<Editor>({ name, elements: new Set() });
  editor.current.name = name;
  const ref = useRef((element: Element | null) => {
    if (element) editor.current.elements.add(element);
  });
  const was = useRef(dirty);
  useEffect(() => {
    // Saved (or given the stored text again): the fields hold what is stored.
    if (was.current && !dirty) for (const element of editor.current.elements) settle(element);
    was.current = dirty;
    if (!dirty) return undefined;
    editors.add(editor.current);
    holdBack();
    return () => {
      editors.delete(editor.current);
    };
  }, [dirty]);
  return ref.current;
}

// ---- Questions -------------------------------------------------------------

// Whether anything (inside `within`, else in the page) holds unsaved text.
export function hasUnsavedEdits(within?: Element): boolean {
  return editorsWithin(within).length > 0 || dirtyFields(within).length > 0;
}

// What holds unsaved text, as the question names it: each editor, and each
// field outside the editors.
export function unsavedEditors(within?: Element): string[] {
  const shown = editorsWithin(within);
  const inEditor = (field: TypingField) => shown.some((editor) => [...editor.elements].some((element) => element.contains(field)));
  return [...shown.map((editor) => editor.name), ...dirtyFields(within).filter((field) => !inEditor(field)).map(fieldName)];
}

// The writer agreed: what is unsaved there is given up and asks no more.
function giveUp(within?: Element): void {
  for (const editor of editorsWithin(within)) editors.delete(editor);
  settle(within);
}

function ask(kind: LeaveKind, within: Element | undefined, go: () => void, stay: () => void): void {
  if (!hasUnsavedEdits(within)) {
    go();
    return;
  }
  leaveQuestion.set({
    kind,
    what: unsavedEditors(within),
    go: () => {
      leaveQuestion.set(null);
      giveUp(within);
      go();
    },
    stay: () => {
      leaveQuestion.set(null);
      stay();
    },
  });
}

// Runs `go` (which leaves the page, or with `kind` "item" opens another item
// in place of the one edited) at once when nothing is unsaved, else once the
// writer agrees; `stay` when the writer keeps what they have.
export function leaveThen(go: () => void, stay: () => void = () => undefined, kind: LeaveKind = 'page'): void {
  ask(kind, undefined, go, stay);
}

// Closes the dialog `box` by `close` at once when nothing typed in it is
// unsaved, else once the writer agrees.
export function closeThen(box: Element | null, close: () => void): void {
  if (!box) close();
  else ask('dialog', box, close, () => undefined);
}

// Loads another page in this tab, the work here done or given up. The guard's
// own entry on the history (see below) is replaced rather than left behind,
// so Back from the next page comes straight here, and once more to the page
// before.
export function leavePage(url: string): void {
  giveUp();
  if (holding) location.replace(url);
  else location.assign(url);
}

// ---- The page's ways out ---------------------------------------------------

// Back leaves the document (every page is one), which a page hears only as
// "beforeunload": while edits are unsaved an entry of this page's own sits on
// top of the history, so Back first comes back here, as "popstate", and asks.
const HOLD = 'qorva.unsaved';
let holding = false;
function holdBack(): void {
  if (holding || typeof history === 'undefined') return;
  holding = true;
  history.pushState({ [HOLD]: true }, '', location.href);
}

if (typeof window !== 'undefined') {
  // Before the writer's keystroke changes it, the field's text is the one it
  // was loaded with; a focus is a moment when it still surely is.
  const look = (event: Event) => {
    const field = typingField(event.target);
    if (field) follow(field);
  };
  document.addEventListener('focusin', look, true);
  document.addEventListener('beforeinput', look, true);
  document.addEventListener('input', (event) => {
    const field = typingField(event.target);
    if (!field) return;
    // Typed into without a look before (an input event of its own): the
    // field was empty as far as anything here knows.
    const typed = fields.get(field) ?? { loaded: '', seen: '' };
    fields.set(field, typed);
    typed.seen = textOf(field);
    if (typed.seen !== typed.loaded) holdBack();
  }, true);
  window.addEventListener('popstate', () => {
    if (!holding) return;
    holding = false;
    // Nothing to lose any more: Back goes on where it was going.
    leaveThen(() => history.back(), () => holdBack());
  });
  window.addEventListener('beforeunload', (event) => {
    if (!hasUnsavedEdits()) return;
    event.preventDefault();
    event.returnValue = '';
  });
  // Every link inside the interface that would load another page of it in
  // this tab asks first.
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    if (!(event.target instanceof Element)) return;
    const link = event.target.closest('a[href]');
    if (!(link instanceof HTMLAnchorElement) || (link.target && link.target !== '_self') || link.hasAttribute('download')) return;
    const to = new URL(link.href, location.href);
    if (to.origin !== location.origin || (to.pathname === location.pathname && to.search === location.search)) return;
    if (!holding && !hasUnsavedEdits()) return;
    event.preventDefault();
    leaveThen(() => leavePage(to.href), () => link.focus());
  });
}
