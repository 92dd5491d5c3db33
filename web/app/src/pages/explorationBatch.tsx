// Batch exploration on the writing page: start a batch over the whole outline
// or one of its nodes, follow it live over "/ws" (every connection gets each
// "exploration.batch.updated", and the active batch again on reconnecting),
// and pause, resume or cancel it. Every command is answered on this
// connection; a refusal shows the server's own message.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { ExplorationBatchItem, ExplorationBatchView, OutlineNodeView, OutlineView } from '../api/types';
import { aside, localized, t } from '../i18n';
import { newRequestId, realtime, type RealtimeEvent } from '../realtime/connection';
import {
  Badge, Button, Card, Checkbox, ConfirmDialog, ErrorNotice, Field, ProgressBar, Select, TextArea,
} from '../ui/components';

type Command = 'start' | 'pause' | 'resume' | 'cancel';

const ACTIVE = new Set(['queued', 'running', 'paused']);
const REPLY_TYPES = ['started', 'paused', 'resumed', 'cancelled'].map((word) => `exploration.batch.${word}`);
// The server sends the active batch right after the exploration events of a
// (re)connection; a shown batch that is not among them has ended meanwhile.
const REPLAY_GRACE_MS = 5000;

export function isActiveBatch(batch: ExplorationBatchView | null): boolean {
  return batch !== null && ACTIVE.has(batch.status);
}

// Two changes published in quick succession may arrive in either order, and a
// cancelled batch may still report a late item result: keep the later record
// of one batch, and the batch created last of two.
export function laterBatch(current: ExplorationBatchView | null, incoming: ExplorationBatchView): ExplorationBatchView {
  if (!current) return incoming;
  if (current.id !== incoming.id) return incoming.createdAt >= current.createdAt ? incoming : current;
  return incoming.updatedAt >= current.updatedAt ? incoming : current;
}

// An item whose exploration stopped half-way: the resume mode decides how it goes on.
function interruptedItem(batch: ExplorationBatchView): ExplorationBatchItem | undefined {
  return batch.items.find((item) => (item.status === 'running' || item.status === 'blocked') && item.sessionId !== null);
}

function flatten(nodes: OutlineNodeView[], out: OutlineNodeView[] = []): OutlineNodeView[] {
  for (const node of nodes) {
    out.push(node);
    flatten(node.children, out);
  }
  return out;
}

function batchBadge(status: string) {
  const label = t(`explorationBatch.status.${status}`);
  if (status === 'queued' || status === 'running') return <Badge kind="info">{label}</Badge>;
  if (status === 'paused') return <Badge kind="warning">{label}</Badge>;
  if (status === 'succeeded') return <Badge kind="success">{label}</Badge>;
  if (status === 'failed') return <Badge kind="danger">{label}</Badge>;
  return <Badge>{label}</Badge>;
}

function itemBadge(status: string) {
  const label = t(`explorationBatch.item.${status}`);
  if (status === 'running') return <Badge kind="info">{label}</Badge>;
  if (status === 'blocked') return <Badge kind="warning">{label}</Badge>;
  if (status === 'succeeded') return <Badge kind="success">{label}</Badge>;
  if (status === 'failed') return <Badge kind="danger">{label}</Badge>;
  return <Badge>{label}</Badge>;
}

// Two no-break spaces a level in either language: an ideographic space is a
// Chinese character on an English page.
const INDENT = '\u00a0\u00a0';

function kindLabel(kind: string): string {
  return kind === 'document' ? t('explorationBatch.kind.document') : t(`outline.kind.${kind}`);
}

function pauseReasonText(batch: ExplorationBatchView): string {
  if (batch.pauseReasonI18n) return localized(batch.pauseReason, batch.pauseReasonI18n);
  return batch.pauseReason ? t(`explorationBatch.pauseReason.${batch.pauseReason}`) : '';
}

export function BatchProgress({ batch }: { batch: ExplorationBatchView }) {
  const current = batch.items.find((item) => item.id === batch.currentItemId);
  return (
    <div class="stack" data-testid="exploration-batch-progress" data-batch-id={batch.id} data-status={batch.status}>
      <div class="row">
        {batchBadge(batch.status)}
        <Badge>{kindLabel(batch.rootKind)}</Badge>
        <span class="small" data-testid="exploration-batch-counters">
          {t('explorationBatch.progress', { completed: batch.completed, total: batch.total })}
          {' · '}
          {t('explorationBatch.counts', { succeeded: batch.succeeded, failed: batch.failed, skipped: batch.skipped })}
        </span>
      </div>
      <ProgressBar percent={batch.total ? Math.round((batch.completed / batch.total) * 100) : 100}
        label={t('explorationBatch.progress', { completed: batch.completed, total: batch.total })} />
      <dl class="facts">
        {batch.status === 'paused' && batch.pauseReason && (
          <><dt>{t('explorationBatch.pauseReason')}</dt><dd data-testid="exploration-batch-pause-reason">{pauseReasonText(batch)}</dd></>
        )}
        {current && <><dt>{t('explorationBatch.current')}</dt><dd data-testid="exploration-batch-current">{current.title}</dd></>}
        {batch.error && (
          <><dt>{t('explorationBatch.error')}</dt><dd class="error" data-testid="exploration-batch-error-text">{localized(batch.error, batch.errorI18n)}</dd></>
        )}
      </dl>
      <div class="table-wrap">
        <table class="table">
          <thead>
            <tr>
              <th>{t('explorationBatch.column.position')}</th>
              <th>{t('explorationBatch.column.title')}</th>
              <th>{t('explorationBatch.column.status')}</th>
              <th>{t('explorationBatch.column.message')}</th>
              <th>{t('explorationBatch.column.session')}</th>
            </tr>
          </thead>
          <tbody>
            {batch.items.map((item) => (
              <tr key={item.id} data-testid="exploration-batch-item" data-item-id={item.id} data-status={item.status}
                aria-current={item.id === batch.currentItemId ? 'step' : undefined}>
                <td>{item.position}</td>
                <td>{item.title}</td>
                <td>{itemBadge(item.status)}</td>
                <td class="small" data-testid="exploration-batch-item-message">{localized(item.message, item.messageI18n)}</td>
                <td class="small mono">{item.sessionId !== null ? `#${item.sessionId}` : ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function StartForm(props: { productId: number; outline: OutlineView; disabled: boolean; onStart: (command: Record<string, unknown>) => void }) {
  const [root, setRoot] = useState('');
  const [notes, setNotes] = useState('');
  const [missingOnly, setMissingOnly] = useState(false);
  const [overwrite, setOverwrite] = useState(false);
  const documentId = props.outline.document?.id;
  if (documentId === undefined) return <p class="small muted">{t('explorationBatch.noOutline')}</p>;
  const nodes = flatten(props.outline.nodes);
  const start = () => {
    const command: Record<string, unknown> = {
      type: 'exploration.batch.start', productId: props.productId, documentId, missingOnly, overwriteExisting: overwrite,
    };
    if (root) command.rootNodeId = Number(root);
    if (notes.trim()) command.explorationNotes = notes;
    props.onStart(command);
  };
  return (
    <div class="stack" data-testid="exploration-batch-start">
      <Field label={t('explorationBatch.root')} id="batch-root">
        <Select id="batch-root" value={root} onChange={setRoot} options={[
          { value: '', label: t('explorationBatch.wholeDocument') },
          ...nodes.map((node) => ({ value: String(node.id), label: `${INDENT.repeat(node.depth)}${node.title}${aside(kindLabel(node.kind))}` })),
        ]} />
      </Field>
      <Field label={t('explorationBatch.notes')} id="batch-notes" hint={t('explorationBatch.notesHint')}>
        <TextArea id="batch-notes" value={notes} onInput={setNotes} rows={3} />
      </Field>
      <Checkbox id="batch-missing-only" checked={missingOnly} onChange={setMissingOnly} label={t('explorationBatch.missingOnly')} />
      <Checkbox id="batch-overwrite" checked={overwrite} onChange={setOverwrite} label={t('explorationBatch.overwrite')} />
      <div class="row">
        <Button variant="primary" disabled={props.disabled} onClick={start}>{t('explorationBatch.start')}</Button>
      </div>
    </div>
  );
}

function Controls(props: { batch: ExplorationBatchView; disabled: boolean; pauseRequested: boolean; onCommand: (kind: Command, command: Record<string, unknown>) => void }) {
  const { batch } = props;
  const [mode, setMode] = useState<'continue' | 'restart'>('continue');
  const [notes, setNotes] = useState('');
  const [confirming, setConfirming] = useState(false);
  const interrupted = batch.status === 'paused' ? interruptedItem(batch) : undefined;
  const resume = () => {
    const command: Record<string, unknown> = { type: 'exploration.batch.resume', batchId: batch.id, mode: interrupted ? mode : 'continue' };
    if (notes.trim()) command.notes = notes;
    props.onCommand('resume', command);
  };
  // The notes stay while a refused resume leaves the batch paused.
  useEffect(() => {
    if (batch.status !== 'paused') setNotes('');
  }, [batch.status]);
  return (
    <div class="stack" data-testid="exploration-batch-controls">
      {batch.status === 'paused' && (
        <>
          {interrupted && (
            <Field label={t('explorationBatch.resumeMode')} id="batch-resume-mode" hint={interrupted.title}>
              <Select id="batch-resume-mode" value={mode} onChange={setMode} options={[
                { value: 'continue', label: t('explorationBatch.mode.continue') },
                { value: 'restart', label: t('explorationBatch.mode.restart') },
              ]} />
            </Field>
          )}
          <Field label={t('explorationBatch.resumeNotes')} id="batch-resume-notes">
            <TextArea id="batch-resume-notes" value={notes} onInput={setNotes} rows={2} />
          </Field>
        </>
      )}
      {props.pauseRequested && batch.status !== 'paused' && (
        <p class="small muted" data-testid="exploration-batch-pause-requested">{t('explorationBatch.pauseRequested')}</p>
      )}
      <div class="row">
        {batch.status === 'paused' ? (
          <Button variant="primary" disabled={props.disabled} onClick={resume}>{t('explorationBatch.resume')}</Button>
        ) : (
          <Button disabled={props.disabled || props.pauseRequested}
            onClick={() => props.onCommand('pause', { type: 'exploration.batch.pause', batchId: batch.id })}>
            {t('explorationBatch.pause')}
          </Button>
        )}
        <Button variant="danger" disabled={props.disabled} onClick={() => setConfirming(true)}>{t('explorationBatch.cancel')}</Button>
      </div>
      {confirming && (
        <ConfirmDialog title={t('explorationBatch.cancel')} message={t('explorationBatch.cancelConfirm')}
          confirmLabel={t('explorationBatch.cancel')} onClose={() => setConfirming(false)}
          onConfirm={() => props.onCommand('cancel', { type: 'exploration.batch.cancel', batchId: batch.id })} />
      )}
    </div>
  );
}

export function ExplorationBatchCard({ productId }: { productId: number | null }) {
  const [batch, setBatch] = useState<ExplorationBatchView | null>(null);
  const [outline, setOutline] = useState<OutlineView | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [pending, setPending] = useState<Command | null>(null);
  const [refusal, setRefusal] = useState<Error | null>(null);
  const [pauseRequested, setPauseRequested] = useState<string | null>(null);
  // The command waiting for its reply: replies are matched by requestId.
  const waiting = useRef<{ requestId: string; kind: Command } | null>(null);

  useEffect(() => {
    if (productId === null) return;
    let live = true;
    api.outline.get(productId).then((view) => live && setOutline(view), (error) => live && setLoadError(error));
    return () => {
      live = false;
    };
  }, [productId]);

  useEffect(() => {
    const connection = realtime();
    let replayTimer: ReturnType<typeof setTimeout> | undefined;
    let replayed = true;
    const take = (view: ExplorationBatchView) => setBatch((current) => laterBatch(current, view));
    const settle = () => {
      waiting.current = null;
      setPending(null);
    };
    const reply = (event: RealtimeEvent) => {
      if (!waiting.current || event.requestId !== waiting.current.requestId) return;
      const view = event.batch as ExplorationBatchView;
      if (waiting.current.kind === 'pause' && view.status !== 'paused') setPauseRequested(view.id);
      take(view);
      settle();
    };
    const offs = [
      connection.onLatest('exploration.batch.updated', (event) => {
        const view = event.batch as ExplorationBatchView;
        if (isActiveBatch(view)) replayed = true;
        take(view);
      }),
      ...REPLY_TYPES.map((type) => connection.on(type, reply)),
      connection.on('exploration.batch.failed', (event) => {
        if (!waiting.current || event.requestId !== waiting.current.requestId) return;
        const error = event.error as { code: string; message: string };
        setRefusal(new ApiError(0, error.code, error.message));
        settle();
      }),
      connection.on('exploration.events', () => {
        replayed = false;
        clearTimeout(replayTimer);
        replayTimer = setTimeout(() => {
          if (!replayed) setBatch((current) => (isActiveBatch(current) ? null : current));
        }, REPLAY_GRACE_MS);
      }),
      // A reply that the closed socket did not bring will never come.
      connection.onStatus((status) => {
        if (status !== 'open' && waiting.current) settle();
      }),
    ];
    return () => {
      clearTimeout(replayTimer);
      offs.forEach((off) => off());
    };
  }, []);

  useEffect(() => {
    if (batch && (batch.id !== pauseRequested || !isActiveBatch(batch) || batch.status === 'paused')) setPauseRequested(null);
  }, [batch]);

  const send = (kind: Command, command: Record<string, unknown>) => {
    const requestId = newRequestId(`exploration-batch-${kind}`);
    setRefusal(null);
    if (!realtime().send({ ...command, requestId })) {
      setRefusal(new Error(t('connection.notOpen')));
      return;
    }
    waiting.current = { requestId, kind };
    setPending(kind);
  };

  const active = isActiveBatch(batch);
  return (
    <Card title={t('explorationBatch.title')} testId="exploration-batch">
      <div class="stack">
        {batch && <BatchProgress batch={batch} />}
        {batch && active && (
          <Controls key={batch.id} batch={batch} disabled={pending !== null} pauseRequested={pauseRequested === batch.id}
            onCommand={send} />
        )}
        {!active && productId === null && <p class="small muted">{t('explorationBatch.noProduct')}</p>}
        {!active && productId !== null && loadError !== null && <ErrorNotice error={loadError} />}
        {!active && productId !== null && outline && (
          <StartForm productId={productId} outline={outline} disabled={pending !== null} onStart={(command) => send('start', command)} />
        )}
        {pending === 'start' && <ProgressBar label={t('explorationBatch.starting')} />}
        {pending === 'start' && <p class="small muted">{t('explorationBatch.starting')}</p>}
        {pending !== null && pending !== 'start' && <p class="small muted">{t('explorationBatch.waitingReply')}</p>}
        <div data-testid="exploration-batch-refusal">
          <ErrorNotice error={refusal} />
        </div>
      </div>
    </Card>
  );
}
