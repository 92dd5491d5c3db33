// The outline of a product: the tree and its versions; create, rename,
// delete, drag or step to reorder; exclusions and markers; confirm and
// reopen; and generation from the project with live progress over "/ws".
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { OutlineNodeView, OutlineView } from '../api/types';
import { DocumentChatOpener } from '../features/authoring/DocumentChatOpener';
import { ExtractionCard } from '../features/extraction/ExtractionCard';
import { AddModuleForm } from '../features/outline/AddModuleForm';
import { GenerateDialog } from '../features/outline/GenerateDialog';
import { OutlineGenerationCard, useOutlineGeneration } from '../features/outline/OutlineGeneration';
import { NodePanel } from '../features/outline/NodePanel';
import { type DropPlace, OutlineTree } from '../features/outline/OutlineTree';
import { flatten, moveTargets } from '../features/outline/tree';
import { t } from '../i18n';
import type { PageProps } from '../shell/pageProps';
import { NoProduct } from '../ui/NoProduct';
import { Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, focusSoon, focusTreeItem, formatTime, Select } from '../ui/components';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useItemChoice } from '../ui/useItemChoice';
import { useConfirm } from '../ui/confirm';
import { asks } from '../ui/destructive';
import { leaveThen } from '../ui/unsaved';

export const titleKey = 'outline.title';

export default function DocumentPreparationPage({ productId }: PageProps) {
  const [view, setView] = useState<OutlineView | null>(null);
  const [currentId, setCurrentId] = useState<number | null>(null);
  const [shownId, setShownId] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<OutlineNodeView | null>(null);
  const [askGenerate, setAskGenerate] = useState<{ scope: OutlineNodeView | null } | null>(null);
  const [, run] = useBusy(showError);
  const [ask, question] = useConfirm();
  // Another node's details (or chapter) replace the panel, asking first for unsaved text there.
  const { panel, choose } = useItemChoice(selected, setSelected);

  // The outline this tab's own update made (the agent's, a draft's, a
  // proposal of the document chat applied): while it is the one shown, a
  // change it made to the node being typed in is this tab's, not another
  // writer's.
  const ownUpdate = useRef<OutlineView | null>(null);
  // `own`: the outline is read again after an update this tab made (the document chat's proposal applied).
  const load = async (documentId: number | null, own = false) => {
    if (!productId) return;
    try {
      const answer = await api.outline.get(productId, documentId);
      if (own) ownUpdate.current = answer;
      setView(answer);
      setError(null);
      if (documentId === null) setCurrentId(answer.document?.id ?? null);
    } catch (failure) {
      setError(failure);
    }
  };
  useEffect(() => { void load(null); }, [productId]);

  // A new outline (generated, or drafted from an extraction) becomes the current one.
  const showNew = (outline: OutlineView) => {
    setView(outline);
    setCurrentId(outline.document?.id ?? null);
    setShownId(null);
  };
  const showOwnUpdate = (outline: OutlineView) => {
    ownUpdate.current = outline;
    showNew(outline);
  };
  const { generating, start: startGeneration } = useOutlineGeneration(productId, showOwnUpdate);
  // A draft made from the extraction keeps the node open where the draft
  // keeps it (the panel keeps what is typed there, as with any outline read
  // again); where the draft has no such node, its panel closes only once the
  // writer agrees to lose what is typed in it.
  const takeDraft = (outline: OutlineView) => {
    if (selected === null || flatten(outline.nodes).some((node) => node.id === selected)) {
      showOwnUpdate(outline);
      return;
    }
    leaveThen(() => {
      setSelected(null);
      showOwnUpdate(outline);
    }, undefined, 'panel');
  };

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
  const saveVersion = () => run(async () => {
    const saved = await api.outline.saveVersion(productId);
    await load(null);
    showToast('success', t('outline.versionSaved', { version: saved.document?.version ?? '' }));
  });

  const onDrop = (draggedId: number, target: OutlineNodeView, place: DropPlace) => {
    const input = place === 'inside'
      ? { nodeIds: [draggedId], parentId: target.id }
      : { nodeIds: [draggedId], parentId: target.parentId, beforeId: target.id };
    void edit(() => api.outline.reorder(productId, input));
  };

  return (
    <>
      <div class="page-head">
        <h1>{t('outline.title')}</h1>
        {doc && <Badge kind={doc.status === 'confirmed' ? 'success' : 'info'}>{t(`outline.status.${doc.status}`)}</Badge>}
        {doc && <span class="muted small" data-testid="outline-revision">{t('outline.revision', { version: doc.version, revision: doc.revision })}</span>}
        <span class="spacer" />
        <Button aria-haspopup="dialog" disabled={!!generating} onClick={() => setAskGenerate({ scope: null })}>{t('outline.generate')}</Button>
        {doc && !readOnly && (
          <>
            <Button onClick={saveVersion}>{t('outline.saveVersion')}</Button>
            <Button {...asks('outline.clearMarkers')} onClick={() => ask({
              action: 'outline.clearMarkers', title: t('outline.clearMarkers'),
              message: t('outline.clearMarkersBody', { count: all.filter((node) => node.changeKind !== 'unchanged').length }),
              confirmLabel: t('outline.clearMarkers'),
              run: async () => setView(await api.outline.clearMarkers(productId, { added: true, modified: true, removed: true })),
            })}>{t('outline.clearMarkers')}</Button>
            {doc.status === 'confirmed'
              ? <Button onClick={() => edit(() => api.outline.reopen(productId))}>{t('outline.reopen')}</Button>
              : <Button variant="primary" onClick={() => edit(() => api.outline.confirm(productId))}>{t('outline.confirm')}</Button>}
          </>
        )}
      </div>
      <ErrorNotice error={error} />
      <ExtractionCard productId={productId} onDraft={takeDraft} />
      {generating && <OutlineGenerationCard generating={generating} />}
      {view && !doc && (
        <Card testId="outline-empty">
          <EmptyState>
            <strong>{t('outline.none')}</strong>
            <span>{t('outline.noneBody')}</span>
            <Button aria-haspopup="dialog" variant="primary" disabled={!!generating} onClick={() => setAskGenerate({ scope: null })}>{t('outline.generate')}</Button>
          </EmptyState>
        </Card>
      )}
      {doc && (
        <div class="split">
          <Card testId="outline" title={t('outline.tree')} actions={
            <div style={{ width: '320px', maxWidth: '100%' }}>
              <Select id="outline-version" label={t('outline.versionPick')} value={String(shownId ?? doc.id)}
                onChange={(value) => leaveThen(() => {
                  const id = Number(value);
                  setShownId(id === currentId ? null : id);
                  setSelected(null);
                  void load(id === currentId ? null : id);
                }, undefined, 'version')}
                options={[...(view?.versions ?? [])].reverse().map((v) => ({
                  value: String(v.id),
                  label: `${t('outline.versionLabel', { version: v.version })}${v.id === currentId ? ` · ${t('outline.current')}` : ''} · ${formatTime(v.createdAt)}`,
                }))} />
            </div>}>
            {readOnly && <div class="notice notice-warning">{t('outline.readOnly')}</div>}
            <OutlineTree nodes={nodes} selected={selected} readOnly={readOnly} onSelect={choose}
              onStep={async (node, direction) => {
                await edit(() => api.outline.step(productId, node.id, direction));
                // The moved node's element is moved in the page, which takes
                // the focus off its button: it follows the node.
                focusSoon(`[role="treeitem"][data-tree-id="${node.id}"] [data-step="${direction}"]`);
              }} onDrop={onDrop} />
            {!readOnly && (
              <AddModuleForm onAdd={async (title) => setView(await api.outline.createNode(productId, { title }))} />
            )}
          </Card>
          <div class="stack" ref={panel.ref} data-testid="outline-side">
            {selectedNode ? (
              <NodePanel node={selectedNode} readOnly={readOnly}
                onSave={(input) => edit(() => api.outline.updateNode(productId, selectedNode.id, input), true)}
                loadStored={async () => flatten((await api.outline.get(productId)).nodes).find((node) => node.id === selectedNode.id) ?? null}
                onAddChild={(title) => edit(() => api.outline.createNode(productId, { title, parentId: selectedNode.id }), true)}
                onExclude={(excluded) => edit(() => api.outline.setExcluded(productId, selectedNode.id, excluded))}
                onDelete={() => setDeleting(selectedNode)}
                onAdjust={() => setAskGenerate({ scope: selectedNode })}
                moveTargets={moveTargets(nodes, selectedNode)}
                changedHere={ownUpdate.current === view}
                onMove={async (parentId) => {
                  // The move the drag makes, to the end of the chosen parent's children.
                  await edit(() => api.outline.reorder(productId, { nodeIds: [selectedNode.id], parentId }), true);
                  focusTreeItem(selectedNode.id);
                }} />
            ) : (
              <Card><div class="muted">{t('outline.selectHint')}</div></Card>
            )}
            {doc && !readOnly && (
              <DocumentChatOpener productId={productId} documentId={doc.id} node={selectedNode}
                titles={new Map(all.map((node) => [node.id, node.title]))} onApplied={() => load(null, true)} />
            )}
          </div>
        </div>
      )}
      {question}
      {askGenerate && (
        <GenerateDialog scopeTitle={askGenerate.scope?.title ?? null} onClose={() => setAskGenerate(null)}
          onStart={(notes) => { setAskGenerate(null); startGeneration(notes, askGenerate.scope); }} />
      )}
      {deleting && (
        <ConfirmDialog action="outline.deleteNode" title={t('outline.deleteTitle')} message={t('outline.deleteBody', { title: deleting.title })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)}
          onConfirm={async () => {
            setView(await api.outline.deleteNode(productId, deleting.id));
            // The node and its panel are gone: the focus goes to where it stood
            // in the tree, its parent (or the tree's first node).
            const parent = deleting.parentId ?? null;
            setSelected(parent);
            focusTreeItem(parent);
          }} />
      )}
    </>
  );
}
