// A save refused because its record was saved elsewhere after the editor
// loaded it. The writer's text stays where it is; nothing replaces it
// without a question: the saved version is shown on request, and the writer
// keeps theirs (saved over the saved version) or takes the saved one.
import { useState } from 'preact/hooks';
import { isSaveConflict } from '../api/saveBase';
import { t } from '../i18n';
import { Button, ErrorNotice } from './components';
import { useBusy } from './useBusy';

export interface SaveConflictState<V> {
  conflict: boolean;
  // The record as saved now; undefined until it was read.
  stored: V | undefined;
  // True (and the conflict shown) when `failure` is a save conflict.
  caught: (failure: unknown) => boolean;
  // The record as it is saved now, kept for the notice.
  fetchStored: () => Promise<V>;
  // Shows the conflict found otherwise than by a refused save (the stored
  // record, read again, changed a field the writer changed too).
  show: () => void;
  clear: () => void;
}

export function useSaveConflict<V>(loadStored: () => Promise<V>): SaveConflictState<V> {
  const [conflict, setConflict] = useState(false);
  const [stored, setStored] = useState<V | undefined>(undefined);
  return {
    conflict,
    stored,
    caught: (failure) => {
      if (!isSaveConflict(failure)) return false;
      setConflict(true);
      setStored(undefined);
      return true;
    },
    fetchStored: async () => {
      const value = await loadStored();
      setStored(value);
      return value;
    },
    show: () => {
      setConflict(true);
      setStored(undefined);
    },
    clear: () => {
      setConflict(false);
      setStored(undefined);
    },
  };
}

// What the conflict is about stands inside the sentence: a card's title
// ("Product settings", "This node") begins there with a small letter, an
// initialism ("API key") keeps its capitals; a script without case is as it is.
function inSentence(what: string): string {
  const [first = '', second = ''] = [...what];
  return second && second !== second.toLocaleUpperCase() ? first.toLocaleLowerCase() + what.slice(first.length) : what;
}

export function SaveConflict(props: {
  what: string;
  // The saved version as text, once it was read.
  storedText: string | null;
  // Said instead of "saved elsewhere" where the change that met the writer's is known to be this tab's own.
  body?: string;
  onShow: () => Promise<unknown>;
  onKeepMine: () => Promise<unknown>;
  onTakeStored: () => Promise<unknown>;
  testId?: string;
}) {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, run, error] = useBusy();
  const toggle = () => run(async () => {
    if (!open) await props.onShow();
    setOpen(!open);
  });
  return (
    <div class="notice notice-error stack" role="alert" data-testid={props.testId ?? 'save-conflict'}>
      <span>{props.body ?? t('saveConflict.body', { what: inSentence(props.what) })}</span>
      <div class="row">
        <Button small aria-expanded={open} disabled={busy} onClick={() => void toggle()} data-testid="save-conflict-show">
          {open ? t('saveConflict.hide') : t('saveConflict.show')}
        </Button>
        <Button small variant="primary" disabled={busy} onClick={() => void run(props.onKeepMine)} data-testid="save-conflict-keep">
          {t('saveConflict.keepMine')}
        </Button>
        {!asking && (
          <Button small disabled={busy} onClick={() => setAsking(true)} data-testid="save-conflict-take">
            {t('saveConflict.takeStored')}
          </Button>
        )}
      </div>
      {asking && (
        <div class="row" role="group" aria-label={t('saveConflict.takeStored')}>
          <span>{t('saveConflict.takeQuestion')}</span>
          <Button small variant="danger" disabled={busy} onClick={() => void run(props.onTakeStored)} data-testid="save-conflict-take-confirm">
            {t('saveConflict.takeConfirm')}
          </Button>
          <Button small disabled={busy} onClick={() => setAsking(false)}>{t('action.cancel')}</Button>
        </div>
      )}
      {open && (
        <div class="stack">
          <strong class="small">{t('saveConflict.stored')}</strong>
          {props.storedText === null
            ? <span class="muted small">{t('saveConflict.loading')}</span>
            : <pre class="small" style={{ whiteSpace: 'pre-wrap', maxHeight: '20rem', overflow: 'auto' }} data-testid="save-conflict-stored">{props.storedText}</pre>}
        </div>
      )}
      <ErrorNotice error={error} />
    </div>
  );
}
