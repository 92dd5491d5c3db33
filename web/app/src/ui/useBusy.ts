// Runs one action at a time for a component: `busy` while it runs, and its
// refusal kept in `error` (cleared when the next one starts) for the form
// that shows it beside its field. `onFailure` also hears each refusal, for
// pages that show it as a toast (`showError`).
import { useState } from 'preact/hooks';

export type RunAction = (work: () => Promise<unknown>) => Promise<void>;

export function useBusy(onFailure?: (failure: unknown) => void): [boolean, RunAction, unknown] {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const run: RunAction = async (work) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(failure);
      onFailure?.(failure);
    } finally {
      setBusy(false);
    }
  };
  return [busy, run, error];
}
