// Batch exploration on the writing page: start a batch over the whole outline
// or one of its nodes, follow it live over "/ws" (every connection gets each
// "exploration.batch.updated", and the active batch again on reconnecting),
// and pause, resume or cancel it. Every command is answered on this
// connection; a refusal shows the server's own message.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clearSent } from '../../ui/unsaved';
import { api } from '../../api/client';
import type { ExplorationBatchItem, ExplorationBatchView, OutlineView } from '../../api/types';
import { flatten, levelKind } from '../outline/tree';
import { aside, errorWords, hasMessage, localized, t } from '../../i18n';
import {
  Badge, Button, Card, Checkbox, ConfirmDialog, ErrorNotice, Field, ProgressBar, Select, TextArea, Table,
} from '../../ui/components';
import { JobStatus } from '../../ui/JobStatus';
import { useJob } from '../../ui/useJob';
import { asks } from '../../ui/destructive';
import { endsItself } from '../../ui/focusKeeper';
import { useLoad } from '../../ui/useLoad';
import { sendBatchCommand } from './batchCommand';
import { deviceRunnerKey } from './messages';
import { MobileStart, mobileStartMembers, mobileStartReady, type MobileChoice } from './MobileStart';

type Command = 'start' | 'pause' | 'resume' | 'cancel';

const ACTIVE = new Set(['queued', 'running', 'paused']);
// The server sends the active batch right after the exploration events of a
// (re)connection; a shown batch that is not among them has ended meanwhile.
const REPLAY_GRACE_MS = 5000;

export function isActiveBatch(batch: ExplorationBatchView | null): boolean {
  return batch !== null && ACTIVE.has(batch.status);
}

// An item whose exploration stopped half-way: the resume mode decides how it goes on.
function interruptedItem(batch: ExplorationBatchView): ExplorationBatchItem | undefined {
  return batch.items.find((item) => (item.status === 'running' || item.status === 'blocked') && item.sessionId !== null);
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

// A feature's result: the words of a skip from the failure it follows (the
// server's own text of it is in one language), its worded companion, else
// the words of its failure's code, else the message as sent. `withReason`
// adds a device failure's reason to its words: the batch's headline and a
// skipped feature carry it, where a failed row shows it on a line of its own.
function itemMessage(item: ExplorationBatchItem, batch: ExplorationBatchView, withReason = false): string {
  const failed = batch.items.find((other) => other.status === 'failed');
  if (item.failureType === 'batch.aborted' && failed) {
    return t('server.exploration.batchSkippedAfterFailure', { detail: itemMessage(failed, batch, true) });
  }
  const reason = withReason && item.detailI18n ? localized(null, item.detailI18n) : '';
  const words = failureWords(item);
  return reason && reason !== words ? t('explorationBatch.failureWithReason', { failure: words, reason }) : words;
}

function failureWords(item: ExplorationBatchItem): string {
  if (item.messageI18n) return localized(item.message, item.messageI18n);
  // A runner failure with a reason beside it came from the device runner,
  // which only Android runs have: it is never worded as the browser's.
  const device = item.detailI18n && item.failureType?.startsWith('exploration.runner')
    ? deviceRunnerKey(item.failureType) : null;
  if (device && hasMessage(device)) return t(device);
  return errorWords(item.failureType) ?? localized(item.message);
}

// Why the batch failed: the failure of the feature it ended on, with its reason.
function batchError(batch: ExplorationBatchView): string {
  const failed = batch.items.find((item) => item.status === 'failed' && item.message === batch.error)
    ?? (batch.status === 'failed' ? batch.items.find((item) => item.status === 'failed') : undefined);
  if (failed) return itemMessage(failed, batch, true);
  return localized(batch.error, batch.errorI18n);
}

export function BatchProgress({ batch }: { batch: ExplorationBatchView }) {
  const current = batch.items.find((item) => item.id === batch.currentItemId);
  return (
    <div class="stack" data-testid="exploration-batch-progress" data-batch-id={batch.id} data-status={batch.status}>
      <div class="row">
        <JobStatus status={batch.status}>{t(`explorationBatch.status.${batch.status}`)}</JobStatus>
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
          <><dt>{t('explorationBatch.error')}</dt><dd class="error" data-testid="exploration-batch-error-text">{batchError(batch)}</dd></>
        )}
      </dl>
      <Table head={[
        t('explorationBatch.column.position'),
        t('explorationBatch.column.title'),
        t('explorationBatch.column.status'),
        t('explorationBatch.column.message'),
        t('explorationBatch.column.session'),
      ]}>
        {batch.items.map((item) => (
          <tr key={item.id} data-testid="exploration-batch-item" data-item-id={item.id} data-status={item.status}
            aria-current={item.id === batch.currentItemId ? 'step' : undefined}>
            <td>{item.position}</td>
            <td>{item.title}</td>
            <td><JobStatus status={item.status}>{t(`explorationBatch.item.${item.status}`)}</JobStatus></td>
            <td class="small" data-testid="exploration-batch-item-message">{itemMessage(item, batch)}
              {item.detailI18n && <div data-testid="exploration-batch-item-detail">{localized(null, item.detailI18n)}</div>}</td>
            <td class="small mono">{item.sessionId !== null ? `#${item.sessionId}` : ''}</td>
          </tr>
        ))}
      </Table>
    </div>
  );
}

function StartForm(props: { productId: number; outline: OutlineView; disabled: boolean; onStart: (command: Record<string, unknown>) => void }) {
  const [root, setRoot] = useState('');
  const [notes, setNotes] = useState('');
  const [missingOnly, setMissingOnly] = useState(false);
  const [overwrite, setOverwrite] = useState(false);
  const [mobile, setMobile] = useState<MobileChoice | null>(null);
  const documentId = props.outline.document?.id;
  if (documentId === undefined) return <p class="small muted">{t('explorationBatch.noOutline')}</p>;
  const nodes = flatten(props.outline.nodes);
  const start = () => {
    const command: Record<string, unknown> = {
      type: 'exploration.batch.start', productId: props.productId, documentId, missingOnly, overwriteExisting: overwrite,
    };
    if (root) command.rootNodeId = Number(root);
    if (notes.trim()) command.explorationNotes = notes;
    if (mobile) Object.assign(command, mobileStartMembers(mobile));
    props.onStart(command);
  };
  return (
    <div class="stack" data-testid="exploration-batch-start">
      <Field label={t('explorationBatch.root')} id="batch-root">
        <Select id="batch-root" value={root} onChange={setRoot} options={[
          { value: '', label: t('explorationBatch.wholeDocument') },
          ...nodes.map((node) => ({ value: String(node.id), label: `${INDENT.repeat(node.depth)}${node.title}${aside(kindLabel(levelKind(node)))}` })),
        ]} />
      </Field>
      <MobileStart productId={props.productId} onChoice={setMobile} />
      <Field label={t('explorationBatch.notes')} id="batch-notes" hint={t('explorationBatch.notesHint')}>
        <TextArea id="batch-notes" value={notes} onInput={setNotes} rows={3} />
      </Field>
      <Checkbox id="batch-missing-only" checked={missingOnly} onChange={setMissingOnly} label={t('explorationBatch.missingOnly')} />
      <Checkbox id="batch-overwrite" checked={overwrite} onChange={setOverwrite} label={t('explorationBatch.overwrite')} />
      <div class="row">
        <Button variant="primary" disabled={props.disabled || !mobileStartReady(mobile)} onClick={start}>{t('explorationBatch.start')}</Button>
      </div>
    </div>
  );
}

function Controls(props: { batch: ExplorationBatchView; disabled: boolean; pauseRequested: boolean; onCommand: (kind: Command, command: Record<string, unknown>) => void }) {
  const { batch } = props;
  const [mode, setMode] = useState<'continue' | 'restart'>('continue');
  const [notes, setNotes] = useState('');
  // The notes the last resume sent.
  const sentNotes = useRef('');
  const [confirming, setConfirming] = useState(false);
  const interrupted = batch.status === 'paused' ? interruptedItem(batch) : undefined;
  const resume = () => {
    const command: Record<string, unknown> = { type: 'exploration.batch.resume', batchId: batch.id, mode: interrupted ? mode : 'continue' };
    if (notes.trim()) command.notes = notes;
    sentNotes.current = notes;
    props.onCommand('resume', command);
  };
  // The notes stay while a refused resume leaves the batch paused; once it
  // runs, the notes it was resumed with are done with, and any other (the
  // batch resumed elsewhere) stays for the next pause.
  useEffect(() => {
    if (batch.status !== 'paused') setNotes(clearSent(sentNotes.current));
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
          <Button variant="primary" disabled={props.disabled} onClick={resume} {...endsItself('explorationBatch.resume')}>{t('explorationBatch.resume')}</Button>
        ) : (
          <Button disabled={props.disabled || props.pauseRequested} {...endsItself('explorationBatch.pause')}
            onClick={() => props.onCommand('pause', { type: 'exploration.batch.pause', batchId: batch.id })}>
            {t('explorationBatch.pause')}
          </Button>
        )}
        <Button {...asks('explorationBatch.cancel')} {...endsItself('explorationBatch.cancel')} variant="danger" disabled={props.disabled} onClick={() => setConfirming(true)}>{t('explorationBatch.cancel')}</Button>
      </div>
      {confirming && (
        <ConfirmDialog action="explorationBatch.cancel" title={t('explorationBatch.cancel')} message={t('explorationBatch.cancelConfirm')}
          confirmLabel={t('explorationBatch.cancel')} onClose={() => setConfirming(false)}
          onConfirm={() => props.onCommand('cancel', { type: 'exploration.batch.cancel', batchId: batch.id })} />
      )}
    </div>
  );
}

export function ExplorationBatchCard({ productId }: { productId: number | null }) {
  const { data: outline, error: loadError } = useLoad(
    () => (productId === null ? Promise.resolve(null) : api.outline.get(productId)), [productId]);
  const [pending, setPending] = useState<Command>('start');
  const [pauseRequested, setPauseRequested] = useState<string | null>(null);
  // Every connection gets the batch updates and the active batch again on
  // connecting: nothing to read over HTTP.
  const { job: batch, busy, error: refusal, act } = useJob<ExplorationBatchView>(productId, {
    event: 'exploration.batch.updated',
    pick: (event) => event.batch as ExplorationBatchView,
    product: productId,
    replayed: true,
    forgotten: { after: 'exploration.events', within: REPLAY_GRACE_MS, active: isActiveBatch },
  });

  useEffect(() => {
    if (batch && (batch.id !== pauseRequested || !isActiveBatch(batch) || batch.status === 'paused')) setPauseRequested(null);
  }, [batch]);

  const send = (kind: Command, command: Record<string, unknown>) => {
    setPending(kind);
    return act(async () => {
      const view = await sendBatchCommand(`exploration-batch-${kind}`, command);
      if (view && kind === 'pause' && view.status !== 'paused') setPauseRequested(view.id);
      return view;
    });
  };

  const active = isActiveBatch(batch);
  const waiting = busy ? pending : null;
  return (
    <Card title={t('explorationBatch.title')} testId="exploration-batch">
      <div class="stack">
        {batch && <BatchProgress batch={batch} />}
        {batch && active && (
          <Controls key={batch.id} batch={batch} disabled={busy} pauseRequested={pauseRequested === batch.id}
            onCommand={send} />
        )}
        {!active && productId === null && <p class="small muted">{t('explorationBatch.noProduct')}</p>}
        {!active && productId !== null && <ErrorNotice error={loadError} />}
        {!active && productId !== null && outline && (
          <StartForm productId={productId} outline={outline} disabled={busy} onStart={(command) => send('start', command)} />
        )}
        {waiting === 'start' && <ProgressBar label={t('explorationBatch.starting')} />}
        {waiting === 'start' && <p class="small muted">{t('explorationBatch.starting')}</p>}
        {waiting !== null && waiting !== 'start' && <p class="small muted">{t('explorationBatch.waitingReply')}</p>}
        <div data-testid="exploration-batch-refusal">
          <ErrorNotice error={refusal} />
        </div>
      </div>
    </Card>
  );
}
