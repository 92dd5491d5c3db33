// A save refused because another version was stored since the text was
// loaded: the writer's text stays where it is, and nothing replaces it
// unasked. The writer may see the stored version beside their own (and the
// lines between them), save their own over it (the save then names the
// stored version it replaces), or take the stored one, with their own text
// kept here, read-only, to copy, until they say they are done with it.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { Button, ErrorNotice } from './components';
import { DiffLines } from './DiffLines';
import { lineDiff } from './lineDiff';
import { showToast } from './toasts';
import { useBusy } from './useBusy';
import { useUnsavedEdits } from './unsaved';

export function ConflictPanel(props: {
  // What was refused, said in the record's own words.
  message: string;
  // The writer's text as it stands.
  mine: string;
  // Reads the stored version again and gives its text; the caller keeps its
  // version, for the save that replaces it and for the editor that takes it.
  readTheirs: () => Promise<string>;
  onKeepMine: () => Promise<unknown>;
  // Puts the stored version, as last read, in the editor.
  onTakeTheirs: () => void;
  // The conflict is over (after the stored version was taken and the writer's
  // text copied).
  onDone: () => void;
  busy: boolean;
  testId?: string;
}) {
  const [theirs, setTheirs] = useState<string | null>(null);
  const [comparing, setComparing] = useState(false);
  const [kept, setKept] = useState<string | null>(null);
  const [busy, run, error] = useBusy();
  const keptArea = useRef<HTMLTextAreaElement>(null);
  const mounted = useRef(true);
  useEffect(() => () => {
    mounted.current = false;
  }, []);
  // The writer's text kept here is theirs and saved nowhere: it holds the page.
  useUnsavedEdits(kept !== null, t('conflict.keptName'));
  const lines = useMemo(() => (comparing && theirs !== null ? lineDiff(props.mine, theirs) : []), [comparing, theirs, props.mine]);
  const read = async () => {
    const text = await props.readTheirs();
    setTheirs(text);
    return text;
  };
  const compare = () => (comparing ? setComparing(false) : run(async () => {
    await read();
    setComparing(true);
  }));
  const keepMine = () => run(async () => {
    // Over the version stored now, which the comparison may have shown.
    if (theirs === null) await read();
    await props.onKeepMine();
    // Still here: yet another version was stored meanwhile, and refused
    // this save too. It is the one to compare with, and to save over, now.
    if (!mounted.current) return;
    if (comparing) await read();
    else setTheirs(null);
  });
  const takeTheirs = () => run(async () => {
    const mine = props.mine;
    await read();
    props.onTakeTheirs();
    setComparing(false);
    setKept(mine);
    setTimeout(() => keptArea.current?.focus());
  });
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(kept ?? '');
      showToast('success', t('conflict.copied'));
    } catch {
      keptArea.current?.focus();
      keptArea.current?.select();
      showToast('info', t('conflict.copyByHand'));
    }
  };
  const waiting = busy || props.busy;
  return (
    <div class="notice notice-error stack" data-testid={props.testId}>
      <p role="alert" style={{ margin: 0 }}>{kept === null ? props.message : t('conflict.takenBody')}</p>
      {kept === null ? (
        <>
          <div class="row">
            <Button small aria-expanded={comparing} disabled={waiting} onClick={compare} data-conflict="compare">{t('conflict.compare')}</Button>
            <Button small variant="primary" disabled={waiting} onClick={keepMine} data-conflict="keep-mine">{t('conflict.keepMine')}</Button>
            <Button small disabled={waiting} onClick={takeTheirs} data-conflict="take-theirs">{t('conflict.takeTheirs')}</Button>
          </div>
          {comparing && theirs !== null && (
            <div class="grid-2">
              <div class="stack">
                <label class="field-label" for="conflict-theirs">{t('conflict.theirs')}</label>
                <textarea class="textarea" id="conflict-theirs" rows={10} readOnly value={theirs} data-testid="conflict-theirs" />
              </div>
              <div class="stack">
                <span class="field-label">{t('conflict.diff')}</span>
                <DiffLines lines={lines} label={t('conflict.diff')} testId="conflict-diff" />
              </div>
            </div>
          )}
        </>
      ) : (
        <>
          <label class="field-label" for="conflict-kept">{t('conflict.kept')}</label>
          <textarea ref={keptArea} class="textarea" id="conflict-kept" rows={8} readOnly value={kept} data-testid="conflict-kept" />
          <div class="row">
            <Button small variant="primary" onClick={() => void copy()} data-conflict="copy">{t('conflict.copy')}</Button>
            <Button small onClick={props.onDone} data-conflict="done">{t('conflict.done')}</Button>
          </div>
        </>
      )}
      <ErrorNotice error={error} />
    </div>
  );
}
