// The editors holding edits not yet saved, and the one way of leaving the
// page while one does: a link inside the interface, the product switcher and
// Back ask first (in the interface's own dialog, which the shell shows);
// closing the tab or the window, or a reload, gets the browser's own
// question. An editor takes part with `useUnsavedEdits(dirty)`.
import { useEffect } from 'preact/hooks';
import { Store } from './store';

export interface LeaveQuestion {
  go: () => void;
  stay: () => void;
  // The question's title where the page itself stays (another node opened).
  title?: string;
}

// Each editor with unsaved edits, by what the question names it.
const editors = new Map<object, string>();
// The question the shell shows while a leave waits for the writer's answer.
export const leaveQuestion = new Store<LeaveQuestion | null>(null);

export function hasUnsavedEdits(): boolean {
  return editors.size > 0;
}

// What holds unsaved edits, as the question names it.
export function unsavedEditors(): string[] {
  return [...editors.values()];
}

// `name` says what the edits are in ("the chapter \"Sign in\"").
export function useUnsavedEdits(dirty: boolean, name: string): void {
  useEffect(() => {
    if (!dirty) return undefined;
    const editor = {};
    editors.set(editor, name);
    holdBack();
    return () => {
      editors.delete(editor);
    };
  }, [dirty, name]);
}

// Runs `go` (which leaves the page) at once when nothing is unsaved, else
// once the writer agrees; `stay` when the writer keeps the page.
export function leaveThen(go: () => void, stay: () => void = () => undefined, title?: string): void {
  if (!hasUnsavedEdits()) {
    go();
    return;
  }
  leaveQuestion.set({
    title,
    go: () => {
      leaveQuestion.set(null);
      // The edits are given up: nothing asks again on the way out.
      editors.clear();
      go();
    },
    stay: () => {
      leaveQuestion.set(null);
      stay();
    },
  });
}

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
    if (!hasUnsavedEdits() || !(event.target instanceof Element)) return;
    const link = event.target.closest('a[href]');
    if (!(link instanceof HTMLAnchorElement) || (link.target && link.target !== '_self') || link.hasAttribute('download')) return;
    const to = new URL(link.href, location.href);
    if (to.origin !== location.origin || (to.pathname === location.pathname && to.search === location.search)) return;
    event.preventDefault();
    leaveThen(() => location.assign(to.href), () => link.focus());
  });
}
