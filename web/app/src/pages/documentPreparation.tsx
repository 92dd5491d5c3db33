// The outline of a product: the tree and its versions; create, rename,
// delete, drag or step to reorder; exclusions and markers; confirm and
// reopen; and generation from the project with live progress over "/ws".
import { useEffect, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { LocalizedText, OutlineNodeView, OutlineView } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { errorForCode, localized, t, termFor } from '../i18n';
import { newRequestId, realtime, type RealtimeEvent } from '../realtime/connection';
import {
  Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, Field, Modal, ProgressBar, Select, TextArea, TextInput, fieldError,
  formatTime,
} from '../ui/components';
import { errorText } from '../ui/errorText';
import { NoProduct } from '../ui/NoProduct';
import { showError, showToast } from '../ui/toasts';
import { ExtractionCard } from '../features/extraction/ExtractionCard';

export const titleKey = 'outline.title';

// The kind a new child gets follows from the level (stored kinds of generated
// nodes may be other words, such as "section").
function childKindOf(node: OutlineNodeView): string | undefined {
  if (node.kind === 'home') return 'module';
  return node.depth === 1 ? 'feature' : node.depth === 2 ? 'scenario' : undefined;
}

// The level a node stands at, whatever word its stored kind uses (the agent
// may answer "section" or "page" at any depth).
export function levelKind(node: OutlineNodeView): string {
  if (node.kind === 'home' || node.depth <= 0) return node.kind;
  return node.depth === 1 ? 'module' : node.depth === 2 ? 'feature' : 'scenario';
}

function flatten(nodes: OutlineNodeView[], out: OutlineNodeView[] = []): OutlineNodeView[] {
  for (const node of nodes) {
    out.push(node);
    flatten(node.children, out);
  }
  return out;
}

function changeBadge(kind: string) {
  if (kind === 'added') return <Badge kind="success">{t('outline.change.added')}</Badge>;
  if (kind === 'modified') return <Badge kind="warning">{t('outline.change.modified')}</Badge>;
  if (kind === 'removed') return <Badge kind="danger">{t('outline.change.removed')}</Badge>;
  return null;
}

type DropPlace = 'before' | 'inside';

interface TreeProps {
  nodes: OutlineNodeView[];
  selected: number | null;
  readOnly: boolean;
  onSelect: (id: number) => void;
  onStep: (node: OutlineNodeView, direction: 'up' | 'down') => void;
  onDrop: (draggedId: number, target: OutlineNodeView, place: DropPlace) => void;
}

function OutlineTree(props: TreeProps) {
  const [drop, setDrop] = useState<{ id: number; place: DropPlace } | null>(null);
  const renderNodes = (nodes: OutlineNodeView[]) => (
    <ul class="tree" role="group">
      {nodes.map((node) => {
        const home = node.kind === 'home';
        return (
          <li role="treeitem" aria-label={node.title} aria-selected={props.selected === node.id}>
            <div
              class="tree-node"
              data-testid="outline-node"
              data-node-id={node.id}
              data-kind={node.kind}
              data-depth={node.depth}
              data-selected={props.selected === node.id ? 'true' : undefined}
              data-excluded={node.excluded ? 'true' : undefined}
              data-drop={drop?.id === node.id ? drop.place : undefined}
              draggable={!props.readOnly && !home}
              onDragStart={(event) => {
                event.dataTransfer?.setData('text/x-qorva-node', String(node.id));
                if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
              }}
              onDragOver={(event) => {
                if (props.readOnly) return;
                event.preventDefault();
                const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
                const place: DropPlace = event.clientY < box.top + box.height * 0.4 || node.depth >= 3 ? 'before' : 'inside';
                setDrop({ id: node.id, place });
              }}
              onDragLeave={() => setDrop(null)}
              onDrop={(event) => {
                event.preventDefault();
                const dragged = Number(event.dataTransfer?.getData('text/x-qorva-node'));
                const place = drop?.place ?? 'before';
                setDrop(null);
                if (dragged && dragged !== node.id) props.onDrop(dragged, node, place);
              }}
            >
              {!props.readOnly && !home && <span class="tree-handle" aria-hidden="true">⋮⋮</span>}
              <span class="tree-title" onClick={() => props.onSelect(node.id)}>{node.title}</span>
              <Badge>{t(`outline.kind.${levelKind(node)}`)}</Badge>
              {changeBadge(node.changeKind)}
              {node.excluded && <Badge>{t('outline.excluded')}</Badge>}
              {node.manual && <span class="small muted">{t('outline.manual')}</span>}
              {!props.readOnly && !home && (
                <>
                  <Button small variant="ghost" aria-label={t('outline.stepUp')} title={t('outline.stepUp')} onClick={() => props.onStep(node, 'up')}>↑</Button>
                  <Button small variant="ghost" aria-label={t('outline.stepDown')} title={t('outline.stepDown')} onClick={() => props.onStep(node, 'down')}>↓</Button>
                </>
              )}
            </div>
            {node.children.length > 0 && renderNodes(node.children)}
          </li>
        );
      })}
    </ul>
  );
  return <div role="tree" aria-label={t('outline.tree')}>{renderNodes(props.nodes)}</div>;
}

function NodePanel(props: {
  node: OutlineNodeView;
  readOnly: boolean;
  onSave: (input: { title: string; summary: string; explorationGoal: string }) => Promise<void>;
  onAddChild: (title: string) => Promise<void>;
  onExclude: (excluded: boolean) => void;
  onDelete: () => void;
  onAdjust: () => void;
}) {
  const { node } = props;
  const [title, setTitle] = useState(node.title);
  const [summary, setSummary] = useState(node.summary ?? '');
  const [goal, setGoal] = useState(node.explorationGoal ?? '');
  const [childTitle, setChildTitle] = useState('');
  const [error, setError] = useState<unknown>(null);
  const [childError, setChildError] = useState<unknown>(null);
  useEffect(() => {
    setTitle(node.title);
    setSummary(node.summary ?? '');
    setGoal(node.explorationGoal ?? '');
    setError(null);
  }, [node.id, node.title, node.summary, node.explorationGoal]);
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
      <form class="stack" onSubmit={save}>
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
            {node.kind !== 'home' && <Button variant="danger" onClick={props.onDelete}>{t('action.delete')}</Button>}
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
      {!props.readOnly && node.kind !== 'home' && node.depth < 3 && (
        <Button small onClick={props.onAdjust}>{t('outline.adjustScope')}</Button>
      )}
    </Card>
  );
}

interface GenerationState {
  requestId: string;
  scopeNodeId: number | null;
  events: { kind: string; text: string }[];
}

type ChatPanelModule = typeof import('../features/authoring/ChapterChatPanel');

// The document chat, loaded only when the user opens it: the outline page
// itself fetches nothing for it.
function DocumentChatOpener(props: Parameters<ChatPanelModule['DocumentChatPanel']>[0]) {
  const [module, setModule] = useState<ChatPanelModule | null>(null);
  if (module) return <module.DocumentChatPanel {...props} />;
  return (
    <Card title={t('chat.documentTitle')} testId="document-chat">
      <Button onClick={() => import('../features/authoring/ChapterChatPanel').then(setModule, showError)}>{t('chat.open')}</Button>
    </Card>
  );
}

function GenerateDialog(props: { scopeTitle: string | null; onClose: () => void; onStart: (notes: string) => void }) {
  const [notes, setNotes] = useState('');
  return (
    <Modal title={props.scopeTitle ? t('outline.adjustTitle', { title: props.scopeTitle }) : t('outline.generate')} onClose={props.onClose}
      footer={<><Button onClick={props.onClose}>{t('action.cancel')}</Button><Button variant="primary" onClick={() => props.onStart(notes)}>{t('outline.start')}</Button></>}>
      <p class="muted">{t('outline.generateHint')}</p>
      <Field label={t('outline.notes')} id="generate-notes">
        <TextArea id="generate-notes" rows={4} value={notes} onInput={setNotes} />
      </Field>
    </Modal>
  );
}

export default function DocumentPreparationPage({ productId }: PageProps) {
  const [view, setView] = useState<OutlineView | null>(null);
  const [currentId, setCurrentId] = useState<number | null>(null);
  const [shownId, setShownId] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [moduleTitle, setModuleTitle] = useState('');
  const [moduleError, setModuleError] = useState<unknown>(null);
  const [deleting, setDeleting] = useState<OutlineNodeView | null>(null);
  const [generating, setGenerating] = useState<GenerationState | null>(null);
  const [askGenerate, setAskGenerate] = useState<{ scope: OutlineNodeView | null } | null>(null);

  const load = async (documentId: number | null) => {
    if (!productId) return;
    try {
      const answer = await api.outline.get(productId, documentId);
      setView(answer);
      setError(null);
      if (documentId === null) setCurrentId(answer.document?.id ?? null);
    } catch (failure) {
      setError(failure);
    }
  };
  useEffect(() => { void load(null); }, [productId]);

  useEffect(() => {
    if (!generating) return undefined;
    const mine = (event: RealtimeEvent) => event.requestId === generating.requestId;
    const offs = [
      realtime().on('outline.event', (event) => {
        if (!mine(event)) return;
        const step = event.event as { kind?: string; text?: string; textI18n?: LocalizedText | null } | undefined;
        const text = localized(step?.text, step?.textI18n);
        setGenerating((state) => state && { ...state, events: [...state.events.slice(-49), { kind: step?.kind ?? '', text }] });
      }),
      realtime().on('outline.completed', (event) => {
        if (!mine(event)) return;
        const outline = event.outline as OutlineView;
        setView(outline);
        setCurrentId(outline.document?.id ?? null);
        setShownId(null);
        setGenerating(null);
        showToast('success', t('outline.generated'));
      }),
      realtime().on('outline.failed', (event) => {
        if (!mine(event)) return;
        const failure = event.error as { code: string; message: string };
        setGenerating(null);
        // A generation of this product started elsewhere (or before a reload) still runs.
        showToast('error', errorForCode(failure.code, failure.message), failure.code);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [generating?.requestId]);

  if (!productId) return <NoProduct titleKey={titleKey} />;

  const doc = view?.document ?? null;
  const readOnly = !!doc && currentId !== null && doc.id !== currentId;
  const nodes = view?.nodes ?? [];
  const all = flatten(nodes);
  const selectedNode = all.find((node) => node.id === selected) ?? null;

  // Every edit answers the whole outline; a failure is shown as the server sent it.
  const edit = async (work: () => Promise<OutlineView>, rethrow = false) => {
    try {
      setView(await work());
    } catch (failure) {
      if (rethrow) throw failure;
      showError(failure);
    }
  };

  // The answer of a save is the saved copy; the working outline stays the one
  // edited here, read again so that its version list names the new copy.
  const saveVersion = async () => {
    try {
      const saved = await api.outline.saveVersion(productId);
      await load(null);
      showToast('success', t('outline.versionSaved', { version: saved.document?.version ?? '' }));
    } catch (failure) {
      showError(failure);
    }
  };

  const startGeneration = (notes: string, scope: OutlineNodeView | null) => {
    const requestId = newRequestId('outline');
    const sent = realtime().send({
      type: 'outline.generate', requestId, productId, notes: notes.trim() || null, scopeNodeId: scope?.id ?? null,
    });
    setAskGenerate(null);
    if (!sent) {
      showToast('error', t('connection.notOpen'));
      return;
    }
    setGenerating({ requestId, scopeNodeId: scope?.id ?? null, events: [] });
  };

  const onDrop = (draggedId: number, target: OutlineNodeView, place: DropPlace) => {
    const input = place === 'inside'
      ? { nodeIds: [draggedId], parentId: target.id }
      : { nodeIds: [draggedId], parentId: target.parentId, beforeId: target.id };
    void edit(() => api.outline.reorder(productId, input));
  };

  const addModule = async (event: Event) => {
    event.preventDefault();
    setModuleError(null);
    try {
      setView(await api.outline.createNode(productId, { title: moduleTitle }));
      setModuleTitle('');
    } catch (failure) {
      setModuleError(failure);
    }
  };

  return (
    <>
      <div class="page-head">
        <h1>{t('outline.title')}</h1>
        {doc && <Badge kind={doc.status === 'confirmed' ? 'success' : 'info'}>{t(`outline.status.${doc.status}`)}</Badge>}
        {doc && <span class="muted small" data-testid="outline-revision">{t('outline.revision', { version: doc.version, revision: doc.revision })}</span>}
        <span class="spacer" />
        <Button disabled={!!generating} onClick={() => setAskGenerate({ scope: null })}>{t('outline.generate')}</Button>
        {doc && !readOnly && (
          <>
            <Button onClick={saveVersion}>{t('outline.saveVersion')}</Button>
            <Button onClick={() => edit(() => api.outline.clearMarkers(productId, { added: true, modified: true, removed: true }))}>{t('outline.clearMarkers')}</Button>
            {doc.status === 'confirmed'
              ? <Button onClick={() => edit(() => api.outline.reopen(productId))}>{t('outline.reopen')}</Button>
              : <Button variant="primary" onClick={() => edit(() => api.outline.confirm(productId))}>{t('outline.confirm')}</Button>}
          </>
        )}
      </div>
      <ErrorNotice error={error} />
      <ExtractionCard productId={productId} onDraft={(outline) => { setView(outline); setCurrentId(outline.document?.id ?? null); setShownId(null); setSelected(null); }} />
      {generating && (
        <Card title={generating.scopeNodeId ? t('outline.adjusting') : t('outline.generating')} testId="generation">
          <ProgressBar label={t('outline.generating')} />
          <ul class="small" style={{ margin: 0, paddingLeft: '18px', maxHeight: '160px', overflowY: 'auto' }}>
            {generating.events.map((event) => (
              <li data-testid="generation-event"><span class="muted">{termFor('outline.eventKind', event.kind)}</span> {event.text}</li>
            ))}
          </ul>
        </Card>
      )}
      {view && !doc && (
        <Card testId="outline-empty">
          <EmptyState>
            <strong>{t('outline.none')}</strong>
            <span>{t('outline.noneBody')}</span>
            <Button variant="primary" disabled={!!generating} onClick={() => setAskGenerate({ scope: null })}>{t('outline.generate')}</Button>
          </EmptyState>
        </Card>
      )}
      {doc && (
        <div class="split">
          <Card testId="outline" title={t('outline.tree')} actions={
            <div style={{ width: '320px' }}>
              <Select id="outline-version" value={String(shownId ?? doc.id)}
                onChange={(value) => { const id = Number(value); setShownId(id === currentId ? null : id); setSelected(null); void load(id === currentId ? null : id); }}
                options={[...(view?.versions ?? [])].reverse().map((v) => ({
                  value: String(v.id),
                  label: `${t('outline.versionLabel', { version: v.version })}${v.id === currentId ? ` · ${t('outline.current')}` : ''} · ${formatTime(v.createdAt)}`,
                }))} />
            </div>}>
            {readOnly && <div class="notice notice-warning">{t('outline.readOnly')}</div>}
            <OutlineTree nodes={nodes} selected={selected} readOnly={readOnly} onSelect={setSelected}
              onStep={(node, direction) => edit(() => api.outline.step(productId, node.id, direction))} onDrop={onDrop} />
            {!readOnly && (
              <form class="row" onSubmit={addModule} data-testid="add-module">
                <div style={{ flex: 1 }}>
                  <Field label={t('outline.addModule')} id="module-title" error={moduleError instanceof ApiError ? errorText(moduleError) : undefined}>
                    <TextInput id="module-title" value={moduleTitle} invalid={!!moduleError} onInput={(value) => { setModuleTitle(value); setModuleError(null); }} />
                  </Field>
                </div>
                <Button type="submit" disabled={!moduleTitle.trim()}>{t('action.add')}</Button>
              </form>
            )}
          </Card>
          <div class="stack">
            {selectedNode ? (
              <NodePanel node={selectedNode} readOnly={readOnly}
                onSave={(input) => edit(() => api.outline.updateNode(productId, selectedNode.id, input), true)}
                onAddChild={(title) => edit(() => api.outline.createNode(productId, { title, parentId: selectedNode.id }), true)}
                onExclude={(excluded) => edit(() => api.outline.setExcluded(productId, selectedNode.id, excluded))}
                onDelete={() => setDeleting(selectedNode)}
                onAdjust={() => setAskGenerate({ scope: selectedNode })} />
            ) : (
              <Card><div class="muted">{t('outline.selectHint')}</div></Card>
            )}
            {doc && !readOnly && (
              <DocumentChatOpener productId={productId} documentId={doc.id} node={selectedNode}
                titles={new Map(all.map((node) => [node.id, node.title]))} onApplied={() => load(null)} />
            )}
          </div>
        </div>
      )}
      {askGenerate && (
        <GenerateDialog scopeTitle={askGenerate.scope?.title ?? null} onClose={() => setAskGenerate(null)}
          onStart={(notes) => startGeneration(notes, askGenerate.scope)} />
      )}
      {deleting && (
        <ConfirmDialog title={t('outline.deleteTitle')} message={t('outline.deleteBody', { title: deleting.title })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)}
          onConfirm={async () => { setView(await api.outline.deleteNode(productId, deleting.id)); setSelected(null); }} />
      )}
    </>
  );
}
