// The chapters of a product: the outline with each node's chapter state, the
// Markdown editor of one chapter (save against the version it loaded, images
// pasted into the text), generation with cancel, the draft to accept, copy to
// another node, and batches over a subtree with live progress over "/ws".
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { ChapterBatchView, ChapterDraft, ChapterView, OutlineNodeView, OutlineView } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { localized, t } from '../i18n';
import { newRequestId, realtime } from '../realtime/connection';
import {
  Badge, Button, Card, Checkbox, ConfirmDialog, EmptyState, ErrorNotice, ProgressBar, Select, TextInput, formatTime,
} from '../ui/components';
import { lineDiff } from '../ui/lineDiff';
import { MarkdownPreview, chapterImageBase } from '../ui/MarkdownPreview';
import { NoProduct } from '../ui/NoProduct';
import { ChapterChatPanel } from '../features/authoring/ChapterChatPanel';
import { DocsExportPanel } from '../features/docsExport/DocsExportPanel';
import { ExploreNodeCard } from '../features/exploration/ExploreNodeCard';
import { ScreenshotRefreshCard } from '../features/screenshotRefresh/ScreenshotRefreshCard';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';

export const titleKey = 'chapter.title';

const ACTIVE = new Set(['queued', 'running', 'extracting']);
const FINAL_BATCH = new Set(['succeeded', 'cancelled', 'failed']);

function flatten(nodes: OutlineNodeView[], out: OutlineNodeView[] = []): OutlineNodeView[] {
  for (const node of nodes) {
    out.push(node);
    flatten(node.children, out);
  }
  return out;
}

// The step during which the chapter waits for the model provider's answer.
const MODEL_STEP = 'server.chapter.generating';

function elapsedText(since: string, now: number): string {
  const seconds = Math.max(0, Math.floor((now - new Date(since).getTime()) / 1000));
  return seconds < 60 ? t('time.seconds', { n: seconds }) : t('time.minutes', { m: Math.floor(seconds / 60), s: seconds % 60 });
}

// A running generation waiting for the provider: since when, ticking, with a cancel.
function ProviderWait(props: { chapter: ChapterView; busy: boolean; onCancel: () => void }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div class="notice notice-warning" data-testid="chapter-waiting-provider">
      <span>{t('chapter.waitingProvider', { since: formatTime(props.chapter.updatedAt), elapsed: elapsedText(props.chapter.updatedAt, now) })}</span>
      <Button small variant="danger" disabled={props.busy} onClick={props.onCancel}>{t('chapter.cancel')}</Button>
    </div>
  );
}

// The draft beside the current text as a line diff, to accept, discard or
// leave for later; an accept that would throw away unsaved edits asks first.
function DraftReview(props: {
  productId: number;
  draftId: string;
  current: string;
  dirty: boolean;
  busy: boolean;
  onAccept: () => Promise<void>;
  onDiscard: () => Promise<void>;
  onKeepEditing: () => void;
}) {
  const [draft, setDraft] = useState<ChapterDraft | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    let live = true;
    setDraft(null);
    api.authoring.draft(props.productId, props.draftId).then((found) => live && setDraft(found), (failure) => live && setError(failure));
    return () => {
      live = false;
    };
  }, [props.productId, props.draftId]);
  const lines = useMemo(() => (draft ? lineDiff(props.current, draft.markdown) : []), [draft, props.current]);
  const added = lines.filter((line) => line.op === 'added').length;
  const removed = lines.filter((line) => line.op === 'removed').length;
  const accept = () => (props.dirty ? setConfirming(true) : void props.onAccept());
  return (
    <div class="draft-review" data-testid="chapter-draft">
      <div class="row">
        <strong>{t('chapter.draft')}</strong>
        {draft && <span class="small muted" data-testid="draft-diff-summary">{t('chapter.diffSummary', { added, removed })}</span>}
        <span class="spacer" />
        <Button small variant="primary" disabled={props.busy || !draft} onClick={accept}>{t('chapter.acceptDraft')}</Button>
        <Button small variant="danger" disabled={props.busy} onClick={() => void props.onDiscard()}>{t('chapter.discardDraft')}</Button>
        <Button small disabled={props.busy} onClick={props.onKeepEditing}>{t('chapter.keepEditing')}</Button>
      </div>
      <ErrorNotice error={error} />
      {draft && (
        <div class="diff" data-testid="draft-diff" role="table" aria-label={t('chapter.diff')}>
          {lines.map((line) => (
            <div class="diff-line" data-op={line.op} role="row">
              <span class="diff-mark" aria-hidden="true">{line.op === 'added' ? '+' : line.op === 'removed' ? '−' : ' '}</span>
              <span class="diff-text">{line.text || ' '}</span>
            </div>
          ))}
        </div>
      )}
      {confirming && (
        <ConfirmDialog title={t('chapter.acceptDraft')} message={t('chapter.acceptDiscardsEdits')} confirmLabel={t('chapter.acceptDraft')}
          onClose={() => setConfirming(false)} onConfirm={props.onAccept} />
      )}
    </div>
  );
}

// A finished generation leaves a draft to review, not a chapter that is done.
function statusBadge(chapter: ChapterView | undefined) {
  if (!chapter) return <Badge>{t('chapter.status.none')}</Badge>;
  if (chapter.draftId && !ACTIVE.has(chapter.status)) return <Badge kind="warning">{t('chapter.status.draftWaiting')}</Badge>;
  const kind = chapter.status === 'succeeded' ? 'success' : chapter.status === 'failed' ? 'danger' : ACTIVE.has(chapter.status) ? 'info' : 'warning';
  return <Badge kind={kind}>{t(`chapter.status.${chapter.status}`)}</Badge>;
}

function ChapterTree(props: {
  nodes: OutlineNodeView[];
  chapters: Map<number, ChapterView>;
  selected: number | null;
  onSelect: (id: number) => void;
}) {
  const render = (nodes: OutlineNodeView[]) => (
    <ul class="tree" role="group">
      {nodes.map((node) => (
        <li role="treeitem" aria-label={node.title} aria-selected={props.selected === node.id}>
          <div
            class="tree-node"
            data-testid="chapter-node"
            data-node-id={node.id}
            data-status={props.chapters.get(node.id)?.status ?? 'none'}
            data-selected={props.selected === node.id ? 'true' : undefined}
          >
            <span class="tree-title" onClick={() => props.onSelect(node.id)}>{node.title}</span>
            {statusBadge(props.chapters.get(node.id))}
          </div>
          {node.children.length > 0 && render(node.children)}
        </li>
      ))}
    </ul>
  );
  return <div role="tree" aria-label={t('outline.tree')}>{render(props.nodes)}</div>;
}

// The chapter of one node. The editor keeps the updatedAt of the version it
// loaded and saves against it, so a save that landed elsewhere is never overwritten.
function ChapterEditor(props: {
  productId: number;
  node: OutlineNodeView;
  nodes: OutlineNodeView[];
  chapter: ChapterView | undefined;
  onChanged: (chapter: ChapterView) => void;
  onReload: () => Promise<void>;
}) {
  const { productId, node, chapter } = props;
  const [text, setText] = useState(chapter?.markdown ?? '');
  // The text as last loaded or saved: anything else in the editor is unsaved.
  const [savedText, setSavedText] = useState(chapter?.markdown ?? '');
  const [base, setBase] = useState(chapter?.updatedAt ?? '');
  const [reviewing, setReviewing] = useState(true);
  const [instruction, setInstruction] = useState('');
  const [conflict, setConflict] = useState(false);
  const [target, setTarget] = useState('');
  const [busy, act] = useBusy(showError);
  const editor = useRef<HTMLTextAreaElement>(null);
  const running = !!chapter && ACTIVE.has(chapter.status) && chapter.taskActive;

  // A new node, or a version saved here or reloaded, replaces the text;
  // progress of a running generation does not touch what the user typed.
  useEffect(() => {
    setText(chapter?.markdown ?? '');
    setSavedText(chapter?.markdown ?? '');
    setBase(chapter?.updatedAt ?? '');
    setConflict(false);
  }, [node.id]);

  // A generation that ends brings the stored version in: without edits its
  // text too, so the draft is compared with what is really stored; with edits
  // only when the stored text is still the one they started from (a run
  // moves the version without changing the text), so a save after it goes
  // through, while a text changed elsewhere still ends in the conflict.
  const dirty = text !== savedText;
  useEffect(() => {
    if (!chapter || running || chapter.updatedAt === base) return;
    if (!dirty) {
      setText(chapter.markdown ?? '');
      setSavedText(chapter.markdown ?? '');
      setBase(chapter.updatedAt);
    } else if ((chapter.markdown ?? '') === savedText) {
      setBase(chapter.updatedAt);
    }
  }, [chapter?.updatedAt, running]);
  useEffect(() => setReviewing(true), [chapter?.draftId]);

  const save = () =>
    act(async () => {
      try {
        const saved = await api.chapters.save(productId, node.id, text, base);
        setBase(saved.updatedAt);
        setSavedText(saved.markdown ?? '');
        setText(saved.markdown ?? '');
        setConflict(false);
        props.onChanged(saved);
        showToast('success', t('chapter.saved'));
      } catch (error) {
        if (error instanceof ApiError && error.code === 'chapter.conflict') setConflict(true);
        else if (error instanceof ApiError && error.code === 'chapter.busy') showToast('error', t('chapter.busy'));
        else throw error;
      }
    });

  const reload = () =>
    act(async () => {
      const fresh = await api.chapters.get(productId, node.id);
      setText(fresh?.markdown ?? '');
      setSavedText(fresh?.markdown ?? '');
      setBase(fresh?.updatedAt ?? '');
      setConflict(false);
      if (fresh) props.onChanged(fresh);
    });

  const acceptDraft = () =>
    act(async () => {
      if (!chapter?.draftId) return;
      const saved = await api.chapters.applyDraft(productId, chapter.draftId);
      setText(saved.markdown ?? '');
      setSavedText(saved.markdown ?? '');
      setBase(saved.updatedAt);
      setConflict(false);
      props.onChanged(saved);
      showToast('success', t('chapter.draftAccepted'));
    });

  const discardDraft = () =>
    act(async () => {
      if (!chapter?.draftId) return;
      await api.chapters.discardDraft(productId, chapter.draftId);
      const fresh = await api.chapters.get(productId, node.id);
      if (fresh) props.onChanged(fresh);
      showToast('success', t('chapter.draftDiscarded'));
    });

  const cancel = () =>
    act(async () => {
      await api.chapters.cancel(productId, node.id);
      await props.onReload();
    });

  const paste = async (event: ClipboardEvent) => {
    const file = [...(event.clipboardData?.files ?? [])].find((item) => item.type.startsWith('image/'));
    if (!file) return;
    event.preventDefault();
    const area = editor.current;
    const at = area?.selectionStart ?? text.length;
    try {
      const { src } = await api.chapters.uploadImage(productId, node.id, file);
      setText((current) => `${current.slice(0, at)}![](${src})${current.slice(at)}`);
      showToast('success', t('chapter.imagePasted'));
    } catch (error) {
      showError(error);
    }
  };

  const targets = props.nodes.filter((other) => other.id !== node.id && other.kind !== 'home' && other.changeKind !== 'removed');
  return (
    <Card title={node.title} testId="chapter-panel" actions={statusBadge(chapter)}>
      {chapter?.lastStep && ACTIVE.has(chapter.status) && <p class="small muted" data-testid="chapter-step">{localized(chapter.lastStep, chapter.lastStepI18n)}</p>}
      {running && chapter?.lastStepI18n?.code === MODEL_STEP && <ProviderWait chapter={chapter} busy={busy} onCancel={cancel} />}
      {chapter?.status === 'failed' && chapter.failureReason && <p class="small notice notice-error">{localized(chapter.failureReason, chapter.failureReasonI18n)}</p>}
      {chapter?.draftId && !running && reviewing && (
        <DraftReview productId={productId} draftId={chapter.draftId} current={text} dirty={dirty} busy={busy}
          onAccept={acceptDraft} onDiscard={discardDraft} onKeepEditing={() => setReviewing(false)} />
      )}
      {chapter?.draftId && !running && !reviewing && (
        <div class="notice" data-testid="chapter-draft-waiting">
          <span>{t('chapter.draft')}</span>
          <Button small onClick={() => setReviewing(true)}>{t('chapter.reviewDraft')}</Button>
        </div>
      )}
      {conflict && (
        <div class="notice notice-error" role="alert" data-testid="chapter-conflict">
          <span>{t('chapter.conflict')}</span>
          <Button small onClick={reload}>{t('chapter.reload')}</Button>
        </div>
      )}
      <div class="chapter-columns">
        <div class="stack">
          <label class="field-label" for="chapter-markdown">{t('chapter.editor')}</label>
          <textarea
            ref={editor}
            class="textarea"
            id="chapter-markdown"
            rows={18}
            value={text}
            disabled={running}
            onInput={(event) => setText((event.target as HTMLTextAreaElement).value)}
            onPaste={(event) => void paste(event as ClipboardEvent)}
          />
        </div>
        <div class="stack">
          <span class="field-label">{t('chapter.rendered')}</span>
          <MarkdownPreview markdown={text} title={t('chapter.rendered')} imageBase={chapterImageBase(productId)} testId="chapter-rendered" />
        </div>
      </div>
      <div class="row">
        <Button variant="primary" disabled={busy || running} onClick={save}>{t('action.save')}</Button>
        {dirty && <span class="small muted" data-testid="chapter-unsaved">{t('chapter.unsaved')}</span>}
      </div>
      <div class="row">
        <TextInput id="chapter-instruction" value={instruction} onInput={setInstruction} placeholder={t('chapter.instruction')} />
        {running ? (
          <Button variant="danger" disabled={busy} onClick={cancel}>{t('chapter.cancel')}</Button>
        ) : (
          <Button disabled={busy || node.kind === 'root'} onClick={() => act(async () => {
            props.onChanged(await api.chapters.generate(productId, node.id, instruction.trim()));
          })}>{t('chapter.generate')}</Button>
        )}
      </div>
      {chapter?.status === 'succeeded' && chapter.markdown && targets.length > 0 && (
        <div class="row">
          <Select
            id="chapter-copy-target"
            value={target}
            onChange={setTarget}
            options={[{ value: '', label: t('chapter.copyTo') }, ...targets.map((other) => ({ value: String(other.id), label: other.title }))]}
          />
          <Button disabled={busy || !target} onClick={() => act(async () => {
            props.onChanged(await api.chapters.copy(productId, node.id, Number(target)));
            showToast('success', t('chapter.copied'));
          })}>{t('chapter.copy')}</Button>
        </div>
      )}
    </Card>
  );
}

// A batch over the selected node's subtree; its updates arrive over "/ws".
function BatchPanel(props: {
  productId: number;
  documentId: number;
  node: OutlineNodeView;
  onUpdate: () => void;
  onBatch: (batch: ChapterBatchView) => void;
}) {
  const [batch, setBatch] = useState<ChapterBatchView | null>(null);
  useEffect(() => {
    if (batch) props.onBatch(batch);
  }, [batch]);
  const [subtree, setSubtree] = useState(true);
  const [replace, setReplace] = useState(false);
  const requestId = useRef('');

  useEffect(() => {
    let live = true;
    api.chapters.activeBatch(props.productId, props.documentId, props.node.id).then(
      (found) => live && found && setBatch(found),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [props.productId, props.documentId, props.node.id]);

  useEffect(() => {
    const follow = (view: ChapterBatchView) => {
      setBatch((current) => (current && current.id === view.id ? view : current));
      props.onUpdate();
    };
    const offStarted = realtime().on('chapter.batch.started', (event) => {
      if (event.requestId !== requestId.current) return;
      setBatch(event.batch as ChapterBatchView);
      props.onUpdate();
    });
    const offUpdated = realtime().on('chapter.batch.updated', (event) => follow(event.batch as ChapterBatchView));
    const offCancelled = realtime().on('chapter.batch.cancelled', (event) => follow(event.batch as ChapterBatchView));
    const offFailed = realtime().on('chapter.batch.failed', (event) => {
      if (event.requestId !== requestId.current) return;
      const error = event.error as { code: string; message: string };
      showError(new ApiError(400, error.code, error.message));
    });
    return () => {
      offStarted();
      offUpdated();
      offCancelled();
      offFailed();
    };
  }, []);

  const start = () => {
    requestId.current = newRequestId('batch');
    realtime().send({
      type: 'chapter.batch.start', requestId: requestId.current, productId: props.productId,
      documentId: props.documentId, rootNodeId: props.node.id, includeDescendants: subtree, replaceExisting: replace,
    });
  };
  const cancel = () => {
    if (!batch) return;
    realtime().send({ type: 'chapter.batch.cancel', requestId: newRequestId('batch'), batchId: batch.id });
  };

  const live = batch && !FINAL_BATCH.has(batch.status);
  const done = batch ? batch.succeeded + batch.failed : 0;
  return (
    <Card title={t('chapter.batch')} testId="chapter-batch">
      {batch && (
        <div data-testid="chapter-batch-status" data-status={batch.status}>
          <ProgressBar percent={batch.targets.length ? Math.round((done / batch.targets.length) * 100) : 100}
            label={t('chapter.batchProgress', { done, total: batch.targets.length, failed: batch.failed })} />
          {!live && <p class="small muted">{t('chapter.batchEnded', { status: t(`chapter.status.${batch.status}`) })}</p>}
        </div>
      )}
      <Checkbox id="batch-subtree" checked={subtree} onChange={setSubtree} label={t('chapter.batchSubtree')} />
      <Checkbox id="batch-replace" checked={replace} onChange={setReplace} label={t('chapter.batchReplace')} />
      <div class="row">
        {live ? (
          <Button variant="danger" onClick={cancel}>{t('chapter.batchCancel')}</Button>
        ) : (
          <Button disabled={props.node.kind === 'home' && subtree} onClick={start}>{t('chapter.batchStart')}</Button>
        )}
      </div>
    </Card>
  );
}

// After a batch: its nodes whose generated draft still waits, each to open
// for review or to accept from the list.
function PendingDrafts(props: {
  productId: number;
  batch: ChapterBatchView;
  nodes: OutlineNodeView[];
  chapters: Map<number, ChapterView>;
  onSelect: (id: number) => void;
  onChanged: (chapter: ChapterView) => void;
}) {
  const [busy, run] = useBusy(showError);
  const pending = props.batch.targets
    .map((id) => ({ node: props.nodes.find((node) => node.id === id), chapter: props.chapters.get(id) }))
    .filter((entry): entry is { node: OutlineNodeView; chapter: ChapterView } => !!entry.node && !!entry.chapter?.draftId);
  if (pending.length === 0) return null;
  const accept = (chapter: ChapterView) => run(async () => {
    props.onChanged(await api.chapters.applyDraft(props.productId, chapter.draftId as string));
    showToast('success', t('chapter.draftAccepted'));
  });
  return (
    <Card title={t('chapter.pendingDrafts', { count: pending.length })} testId="pending-drafts">
      <ul class="pending-list">
        {pending.map(({ node, chapter }) => (
          <li data-testid="pending-draft" data-node-id={node.id}>
            <span class="tree-title" onClick={() => props.onSelect(node.id)}>{node.title}</span>
            <span class="spacer" />
            <Button small onClick={() => props.onSelect(node.id)}>{t('chapter.reviewDraft')}</Button>
            <Button small variant="primary" disabled={busy} onClick={() => void accept(chapter)}>{t('chapter.acceptDraft')}</Button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

export default function DocumentGeneration({ productId }: PageProps) {
  const [outline, setOutline] = useState<OutlineView | null>(null);
  const [chapters, setChapters] = useState(new Map<number, ChapterView>());
  const [selected, setSelected] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [lastBatch, setLastBatch] = useState<ChapterBatchView | null>(null);

  const loadChapters = async () => {
    if (productId === null) return;
    const list = await api.chapters.list(productId);
    setChapters(new Map(list.map((chapter) => [chapter.nodeId, chapter])));
  };

  useEffect(() => {
    if (productId === null) return;
    Promise.all([api.outline.get(productId), loadChapters()]).then(
      ([view]) => setOutline(view),
      setError,
    );
  }, [productId]);

  // While something generates, the states are read again every few seconds.
  const generating = [...chapters.values()].some((chapter) => ACTIVE.has(chapter.status) && chapter.taskActive);
  useEffect(() => {
    if (!generating) return;
    const timer = setInterval(() => void loadChapters().catch(() => undefined), 2000);
    return () => clearInterval(timer);
  }, [generating, productId]);

  if (productId === null) return <NoProduct titleKey={titleKey} />;
  if (error) return <ErrorNotice error={error} />;
  if (!outline) return <ProgressBar />;
  if (!outline.document || outline.nodes.length === 0) {
    return (
      <>
        <EmptyState><h2>{t('chapter.none')}</h2><p>{t('chapter.noneBody')}</p></EmptyState>
        <DocsExportPanel productId={productId} />
        <ScreenshotRefreshCard productId={productId} />
      </>
    );
  }
  const all = flatten(outline.nodes);
  const node = all.find((item) => item.id === selected) ?? null;
  const changed = (chapter: ChapterView) => setChapters((current) => new Map(current).set(chapter.nodeId, chapter));
  return (
    <>
    <div class="page-head"><h1>{t(titleKey)}</h1></div>
    <div class="split split-chapters">
      <Card title={t('outline.tree')} testId="chapter-tree">
        <ChapterTree nodes={outline.nodes} chapters={chapters} selected={selected} onSelect={setSelected} />
      </Card>
      <div class="stack">
        {lastBatch && FINAL_BATCH.has(lastBatch.status) && (
          <PendingDrafts productId={productId} batch={lastBatch} nodes={all} chapters={chapters} onSelect={setSelected} onChanged={changed} />
        )}
        {node ? (
          <>
            <ChapterEditor key={node.id} productId={productId} node={node} nodes={all} chapter={chapters.get(node.id)}
              onChanged={changed} onReload={loadChapters} />
            <ChapterChatPanel key={`chat-${node.id}`} productId={productId} nodeId={node.id} chapter={chapters.get(node.id)}
              disabled={node.kind === 'root' || node.changeKind === 'removed'} onChapter={changed} onReload={loadChapters} />
            <BatchPanel productId={productId} documentId={outline.document.id} node={node}
              onUpdate={() => void loadChapters().catch(() => undefined)} onBatch={setLastBatch} />
            {node.kind !== 'home' && node.kind !== 'root' && node.changeKind !== 'removed' && (
              <ExploreNodeCard key={`explore-${node.id}`} productId={productId} documentId={outline.document.id} node={node}
                onFinished={() => void loadChapters().catch(() => undefined)} />
            )}
          </>
        ) : (
          <EmptyState>{t('chapter.pick')}</EmptyState>
        )}
      </div>
    </div>
    <DocsExportPanel productId={productId} />
    <ScreenshotRefreshCard productId={productId} />
    </>
  );
}
