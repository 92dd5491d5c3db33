// One outline node's details: its title, summary and exploration goal, its
// exclusion, its deletion, a new child, and the agent's adjustment of it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ApiError } from '../../api/client';
import type { OutlineNodeView, UpdateNodeInput } from '../../api/types';
import { holdsOwnSave, isSaveConflict, keepMine, mayHaveBeenStored, mergeStored, saveBase } from '../../api/saveBase';
import { childKindOf } from './tree';
import { t } from '../../i18n';
import { Button, Card, Field, fieldError, Select, TextArea, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { clearSent, useUnsavedEdits } from '../../ui/unsaved';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';

// The texts the panel edits, as its fields show them (no text for none), and as the view holds them.
interface NodeTexts { [key: string]: string; title: string; summary: string; explorationGoal: string }
const textsOf = (from: OutlineNodeView): NodeTexts => ({ title: from.title, summary: from.summary ?? '', explorationGoal: from.explorationGoal ?? '' });
const rawTextsOf = (from: OutlineNodeView) => ({ title: from.title, summary: from.summary, explorationGoal: from.explorationGoal });

export function NodePanel(props: {
  node: OutlineNodeView;
  readOnly: boolean;
  // The texts changed, with the node they were changed from.
  onSave: (input: UpdateNodeInput) => Promise<void>;
  // The node as it is stored now (after a save refused as a conflict).
  loadStored: () => Promise<OutlineNodeView | null>;
  onAddChild: (title: string) => Promise<void>;
  onExclude: (excluded: boolean) => void;
  onDelete: () => void;
  onAdjust: () => void;
  // Where the node may go ("Move to…", the drag's move by keyboard and tap).
  moveTargets: (OutlineNodeView | null)[];
  onMove: (parentId: number | null) => Promise<void>;
  // The node given was changed by an update this tab started (the outline
  // agent, a draft from the extraction), not by another writer.
  changedHere?: boolean;
}) {
  const { node } = props;
  const [title, setTitle] = useState(node.title);
  const [summary, setSummary] = useState(node.summary ?? '');
  const [goal, setGoal] = useState(node.explorationGoal ?? '');
  const [childTitle, setChildTitle] = useState('');
  const [error, setError] = useState<unknown>(null);
  const [childError, setChildError] = useState<unknown>(null);
  const [moveTo, setMoveTo] = useState(String(node.parentId ?? ''));
  const [moveError, setMoveError] = useState<unknown>(null);
  useEffect(() => {
    setMoveTo(String(node.parentId ?? ''));
    setMoveError(null);
  }, [node.id, node.parentId]);
  const move = async (event: Event) => {
    event.preventDefault();
    setMoveError(null);
    try {
      await props.onMove(moveTo === '' ? null : Number(moveTo));
    } catch (failure) {
      setMoveError(failure);
    }
  };
  // The node the texts on screen were last taken from: what a save is based
  // on (its version, and each text as it was when the writer began changing it).
  const loadedFrom = useRef(node);
  const saved = useSaveConflict(props.loadStored);
  // Whether the conflict shown met a change this tab made itself.
  const [metOwnChange, setMetOwnChange] = useState(false);
  const showTexts = (from: OutlineNodeView) => {
    loadedFrom.current = from;
    setTitle(from.title);
    setSummary(from.summary ?? '');
    setGoal(from.explorationGoal ?? '');
    setError(null);
    saved.clear();
  };
  // The texts on screen now, read in the effect below without waiting for a render.
  const shown = useRef({ title, summary, explorationGoal: goal });
  shown.current = { title, summary, explorationGoal: goal };
  // Another node opened: its texts (the writer was asked before). The same
  // node given again (a save's answer, or the outline read again after an
  // exclusion, a move, a version saved, a proposal applied): each text the
  // writer has not changed takes the stored one; one they changed stays as
  // typed, and where the stored one moved elsewhere too the conflict is
  // shown, as a save would meet it.
  // Before anything else can happen (a keystroke between this render and a
  // later effect would be missing from `shown`).
  useLayoutEffect(() => {
    if (node.id !== loadedFrom.current.id) {
      // Replaces what is typed: another node was opened, the writer asked first.
      showTexts(node);
      return;
    }
    const from = loadedFrom.current;
    const merged = mergeStored(textsOf(from), shown.current, textsOf(node), lastSent.current);
    setTitle(merged.values.title);
    setSummary(merged.values.summary);
    setGoal(merged.values.explorationGoal);
    if (merged.conflicts.length === 0) {
      loadedFrom.current = node;
    } else {
      // Still based on the version loaded, so that a save meets the conflict
      // the server sees too; the texts both did not change are the stored ones.
      const base: OutlineNodeView = { ...node, updatedAt: from.updatedAt };
      for (const key of merged.conflicts) (base as unknown as Record<string, unknown>)[key] = (from as unknown as Record<string, unknown>)[key];
      loadedFrom.current = base;
      setMetOwnChange(!!props.changedHere);
      saved.show();
    }
  }, [node.id, node.title, node.summary, node.explorationGoal, node.updatedAt]);
  // Saved, the panel is given the node as stored, which its fields then hold.
  const edits = useUnsavedEdits(title !== node.title || summary !== (node.summary ?? '') || goal !== (node.explorationGoal ?? ''),
    t('outline.unsavedName', { title: node.title }));
  const childKind = childKindOf(node);
  // Only the texts changed are sent, each with the value it was changed from;
  // over `stored` ("keep mine"), the texts the writer changed since the node
  // was loaded, named changed from the stored version's.
  // The texts of this tab's last save whose answer never came (the server
  // may have stored them): a node stored with just those is this tab's own.
  const unanswered = useRef<NodeTexts | null>(null);
  // The texts this tab's last save sent.
  const lastSent = useRef<Partial<NodeTexts>>({});
  const store = async (from: OutlineNodeView, stored?: OutlineNodeView) => {
    const now: NodeTexts = { title, summary, explorationGoal: goal };
    const inputOver = (over: OutlineNodeView | undefined) => {
      const base = over
        ? keepMine(over.updatedAt, textsOf(from), now, textsOf(over), rawTextsOf(over)).base
        : saveBase(from.updatedAt, textsOf(from), now, rawTextsOf(from));
      const input: UpdateNodeInput = { ...base };
      for (const key of Object.keys(base.baseFields)) (input as Record<string, unknown>)[key] = now[key as keyof NodeTexts];
      return input;
    };
    setError(null);
    setMetOwnChange(false);
    lastSent.current = now;
    try {
      try {
        await props.onSave(inputOver(stored));
      } catch (failure) {
        if (mayHaveBeenStored(failure)) unanswered.current = now;
        const own = unanswered.current;
        if (!isSaveConflict(failure) || !own) throw failure;
        const fresh = await props.loadStored();
        if (!fresh || !holdsOwnSave(textsOf(from), own, textsOf(fresh))) throw failure;
        // Its own save's answer was lost: saved again over it, no conflict.
        await props.onSave(inputOver(fresh));
      }
      unanswered.current = null;
      saved.clear();
    } catch (failure) {
      if (!saved.caught(failure)) setError(failure);
    }
  };
  const save = async (event: Event) => {
    event.preventDefault();
    await store(loadedFrom.current);
  };
  const storedNode = async () => {
    const stored = await saved.fetchStored();
    if (!stored) throw new ApiError(404, 'outline.nodeNotFound', 'The node does not exist');
    return stored;
  };
  const addChild = async (event: Event) => {
    event.preventDefault();
    setChildError(null);
    try {
      const sent = childTitle;
      await props.onAddChild(sent);
      setChildTitle(clearSent(sent));
    } catch (failure) {
      setChildError(failure);
    }
  };
  const messageOf = (failure: unknown) => (failure instanceof ApiError ? errorText(failure) : undefined);
  return (
    <Card title={t('outline.nodeDetails')} testId="node-panel">
      <form class="stack" onSubmit={save} ref={edits}>
        <Field label={t('outline.nodeTitle')} id="node-title" error={fieldError(error, 'title') ?? messageOf(error)}>
          <TextInput id="node-title" value={title} readOnly={props.readOnly} invalid={!!error} onInput={(value) => { setTitle(value); setError(null); }} />
        </Field>
        <Field label={t('outline.summary')} id="node-summary">
          <TextArea id="node-summary" rows={3} value={summary} onInput={setSummary} />
        </Field>
        <Field label={t('outline.goal')} id="node-goal">
          <TextArea id="node-goal" rows={3} value={goal} onInput={setGoal} />
        </Field>
        {node.removalReason && <div class="notice notice-warning small">{node.removalReason}</div>}
        {saved.conflict && (
          <SaveConflict what={t('outline.thisNode')} testId="node-conflict" body={metOwnChange ? t('outline.changedHere') : undefined}
            storedText={saved.stored === undefined ? null
              : saved.stored === null ? '' : [saved.stored.title, saved.stored.summary, saved.stored.explorationGoal].filter(Boolean).join('\n\n')}
            onShow={saved.fetchStored}
            onKeepMine={async () => store(loadedFrom.current, await storedNode())}
            // Replaces what is typed: the writer chose the saved version, asked first.
            onTakeStored={async () => showTexts(await storedNode())} />
        )}
        {!props.readOnly && (
          <div class="row">
            <Button type="submit" variant="primary">{t('action.save')}</Button>
            <Button onClick={() => props.onExclude(!node.excluded)}>{node.excluded ? t('outline.include') : t('outline.exclude')}</Button>
            {node.kind !== 'home' && <Button aria-haspopup="dialog" variant="danger" onClick={props.onDelete}>{t('action.delete')}</Button>}
          </div>
        )}
      </form>
      {!props.readOnly && childKind && (
        <form class="stack" onSubmit={addChild}>
          <Field label={t('outline.addChild', { kind: t(`outline.kind.${childKind}`) })} id="child-title" error={messageOf(childError)}>
            <div class="row" style={{ flexWrap: 'nowrap' }}>
              <TextInput id="child-title" value={childTitle} invalid={!!childError} onInput={(value) => { setChildTitle(value); setChildError(null); }} />
              <Button type="submit" disabled={!childTitle.trim()}>{t('action.add')}</Button>
            </div>
          </Field>
        </form>
      )}
      {!props.readOnly && node.kind !== 'home' && (
        <form class="stack" onSubmit={move} data-testid="node-move">
          <Field label={t('outline.moveTo')} id="node-move-to" error={messageOf(moveError)}>
            <div class="row" style={{ flexWrap: 'nowrap' }}>
              <Select id="node-move-to" value={moveTo} onChange={(value) => { setMoveTo(value); setMoveError(null); }}
                options={props.moveTargets.map((target) => ({
                  value: target ? String(target.id) : '',
                  label: target ? `${'\u00a0\u00a0'.repeat(Math.max(0, target.depth - 1))}${target.title}` : t('outline.moveTop'),
                }))} />
              <Button type="submit" disabled={moveTo === String(node.parentId ?? '')}>{t('outline.move')}</Button>
            </div>
          </Field>
        </form>
      )}
      {!props.readOnly && node.kind !== 'home' && node.depth < 3 && (
        <Button aria-haspopup="dialog" small onClick={props.onAdjust}>{t('outline.adjustScope')}</Button>
      )}
    </Card>
  );
}
