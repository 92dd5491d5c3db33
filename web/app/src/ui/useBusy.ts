// Runs one action at a time for a component: `busy` while it runs, and its
// refusal kept in `error` (cleared when the next one starts) for the form
// that shows it beside its field. `onFailure` also hears each refusal, for
// pages that show it as a toast (`showError`).
import { useState } from 'preact/hooks';
import { focusIsFree } from './focusKeeper';

export type RunAction = (work: () => Promise<unknown>) => Promise<void>;

export function useBusy(onFailure?: (failure: unknown) => void): [boolean, RunAction, unknown] {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const run: RunAction = async (work) => {
    const at = typeof document === 'undefined' ? null : document.activeElement;
    const from = at instanceof HTMLElement && at !== document.body ? at : null;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(failure);
      onFailure?.(failure);
    } finally {
      setBusy(false);
      if (from) giveFocusBack(from);
    }
  };
  return [busy, run, error];
}

// A button disabled while its action runs loses the focus to the page
// itself, and the browser does not give it back when the button is enabled
// again: once the page has drawn the action's end, the focus returns to
// where it was, unless the action (or the person) has put it somewhere else
// (the heading that only holds the place of a button gone a while counts as
// nowhere).
// An action that removed that element puts the focus on what it made itself.
function giveFocusBack(element: HTMLElement): void {
  setTimeout(() => {
    if (!focusIsFree()) return;
    if (element.isConnected && !(element as HTMLButtonElement).disabled) element.focus();
  });
}
