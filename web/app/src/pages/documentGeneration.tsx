// The chapters of a product: the outline with each node's chapter state, the
// Markdown editor of one chapter (save against the version it loaded, images
// pasted into the text), generation with cancel, the draft to accept, copy to
// another node, and batches over a subtree with live progress over "/ws".
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { ChapterBatchView, ChapterView, OutlineNodeView, OutlineView } from '../api/types';
import type { PageProps } from '../boot';
import { t } from '../i18n';
import { newRequestId, realtime } from '../realtime/connection';
import { Badge, Button, Card, Checkbox, EmptyState, ErrorNotice, ProgressBar, Select, TextInput } from '../ui/components';
import { NoProduct } from '../ui/NoProduct';
import { ChapterChatPanel } from './authoringChat';
import { DocsExportPanel } from './docsExportPanel';
import { showError, showToast } from '../ui/toasts';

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

function statusBadge(chapter: ChapterView | undefined) {
  if (!chapter) return <Badge>{t('chapter.status.none')}</Badge>;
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
  const [base, setBase] = useState(chapter?.updatedAt ?? '');
  const [instruction, setInstruction] = useState('');
  const [conflict, setConflict] = useState(false);
  const [target, setTarget] = useState('');
  const [busy, setBusy] = useState(false);
  const editor = useRef<HTMLTextAreaElement>(null);
  const running = !!chapter && ACTIVE.has(chapter.status) && chapter.taskActive;

  // A new node, or a version saved here or reloaded, replaces the text;
  // progress of a running generation does not touch what the user typed.
  useEffect(() => {
    setText(chapter?.markdown ?? '');
    setBase(chapter?.updatedAt ?? '');
    setConflict(false);
  }, [node.id]);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const save = () =>
    act(async () => {
      try {
        const saved = await api.chapters.save(productId, node.id, text, base);
        setBase(saved.updatedAt);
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
      setBase(fresh?.updatedAt ?? '');
      setConflict(false);
      if (fresh) props.onChanged(fresh);
    });

  const acceptDraft = () =>
    act(async () => {
      if (!chapter?.draftId) return;
      const saved = await api.chapters.applyDraft(productId, chapter.draftId);
      setText(saved.markdown ?? '');
      setBase(saved.updatedAt);
      setConflict(false);
      props.onChanged(saved);
      showToast('success', t('chapter.draftAccepted'));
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
      {chapter?.lastStep && ACTIVE.has(chapter.status) && <p class="small muted" data-testid="chapter-step">{chapter.lastStep}</p>}
      {chapter?.status === 'failed' && chapter.failureReason && <p class="small notice notice-error">{chapter.failureReason}</p>}
      {chapter?.draftId && !running && (
        <div class="notice" data-testid="chapter-draft">
          <span>{t('chapter.draft')}</span>
          <Button small variant="primary" disabled={busy} onClick={acceptDraft}>{t('chapter.acceptDraft')}</Button>
        </div>
      )}
      {conflict && (
        <div class="notice notice-error" role="alert" data-testid="chapter-conflict">
          <span>{t('chapter.conflict')}</span>
          <Button small onClick={reload}>{t('chapter.reload')}</Button>
        </div>
      )}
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
      <div class="row">
        <Button variant="primary" disabled={busy || running} onClick={save}>{t('action.save')}</Button>
      </div>
      <div class="row">
        <TextInput id="chapter-instruction" value={instruction} onInput={setInstruction} placeholder={t('chapter.instruction')} />
        {running ? (
          <Button variant="danger" disabled={busy} onClick={() => act(async () => {
            await api.chapters.cancel(productId, node.id);
            await props.onReload();
          })}>{t('chapter.cancel')}</Button>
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
function BatchPanel(props: { productId: number; documentId: number; node: OutlineNodeView; onUpdate: () => void }) {
  const [batch, setBatch] = useState<ChapterBatchView | null>(null);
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

export default function DocumentGeneration({ productId }: PageProps) {
  const [outline, setOutline] = useState<OutlineView | null>(null);
  const [chapters, setChapters] = useState(new Map<number, ChapterView>());
  const [selected, setSelected] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);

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
        {node ? (
          <>
            <ChapterEditor key={node.id} productId={productId} node={node} nodes={all} chapter={chapters.get(node.id)}
              onChanged={changed} onReload={loadChapters} />
            <ChapterChatPanel key={`chat-${node.id}`} productId={productId} nodeId={node.id} chapter={chapters.get(node.id)}
              disabled={node.kind === 'root' || node.changeKind === 'removed'} onChapter={changed} onReload={loadChapters} />
            <BatchPanel productId={productId} documentId={outline.document.id} node={node}
              onUpdate={() => void loadChapters().catch(() => undefined)} />
          </>
        ) : (
          <EmptyState>{t('chapter.pick')}</EmptyState>
        )}
      </div>
    </div>
    <DocsExportPanel productId={productId} />
    </>
  );
}
