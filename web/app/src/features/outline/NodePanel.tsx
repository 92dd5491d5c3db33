// One outline node's details: its title, summary and exploration goal, its
// exclusion, its deletion, a new child, and the agent's adjustment of it.
import { useEffect, useState } from 'preact/hooks';
import { ApiError } from '../../api/client';
import type { OutlineNodeView } from '../../api/types';
import { childKindOf } from './tree';
import { t } from '../../i18n';
import { Button, Card, Field, fieldError, Select, TextArea, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { useUnsavedEdits } from '../../ui/unsaved';

export function NodePanel(props: {
  node: OutlineNodeView;
  readOnly: boolean;
  onSave: (input: { title: string; summary: string; explorationGoal: string }) => Promise<void>;
  onAddChild: (title: string) => Promise<void>;
  onExclude: (excluded: boolean) => void;
  onDelete: () => void;
  onAdjust: () => void;
  // Where the node may go ("Move to…", the drag's move by keyboard and tap).
  moveTargets: (OutlineNodeView | null)[];
  onMove: (parentId: number | null) => Promise<void>;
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
  useEffect(() => {
    setTitle(node.title);
    setSummary(node.summary ?? '');
    setGoal(node.explorationGoal ?? '');
    setError(null);
  }, [node.id, node.title, node.summary, node.explorationGoal]);
  // Saved, the panel is given the node as stored, which its fields then hold.
  const edits = useUnsavedEdits(title !== node.title || summary !== (node.summary ?? '') || goal !== (node.explorationGoal ?? ''),
    t('outline.unsavedName', { title: node.title }));
  const childKind = childKindOf(node);
  const save = async (event: Event) => {
    event.preventDefault();
    setError(null);
    try {
      await props.onSave({ title, summary, explorationGoal: goal });
    } catch (failure) {
      setError(failure);
    }
  };
  const addChild = async (event: Event) => {
    event.preventDefault();
    setChildError(null);
    try {
      await props.onAddChild(childTitle);
      setChildTitle('');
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
