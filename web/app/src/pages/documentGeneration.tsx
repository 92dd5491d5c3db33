// The chapters of a product: the outline with each node's chapter state, the
// Markdown editor of one chapter (save against the version it loaded, images
// pasted into the text), generation with cancel, the draft to accept, copy to
// another node, and batches over a subtree with live progress over "/ws".
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ChapterBatchView, ChapterView, OutlineView } from '../api/types';
import { ChapterChatPanel } from '../features/authoring/ChapterChatPanel';
import { ChapterBatchCard } from '../features/chapters/ChapterBatchCard';
import { ChapterEditor } from '../features/chapters/ChapterEditor';
import { ChapterTree } from '../features/chapters/ChapterTree';
import { PendingDrafts } from '../features/chapters/PendingDrafts';
import { ACTIVE, FINAL_BATCH } from '../features/chapters/chapterStatus';
import { DocsExportPanel } from '../features/docsExport/DocsExportPanel';
import { ExploreNodeCard } from '../features/exploration/ExploreNodeCard';
import { ScreenshotRefreshCard } from '../features/screenshotRefresh/ScreenshotRefreshCard';
import { flatten } from '../features/outline/tree';
import { t } from '../i18n';
import type { PageProps } from '../shell/pageProps';
import { NoProduct } from '../ui/NoProduct';
import { Card, EmptyState, ErrorNotice, ProgressBar } from '../ui/components';
import { useItemChoice } from '../ui/useItemChoice';

export const titleKey = 'chapter.title';

export default function DocumentGeneration({ productId }: PageProps) {
  const [outline, setOutline] = useState<OutlineView | null>(null);
  const [chapters, setChapters] = useState(new Map<number, ChapterView>());
  const [selected, setSelected] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [lastBatch, setLastBatch] = useState<ChapterBatchView | null>(null);
  // Another node's details (or chapter) replace the panel, asking first for unsaved text there.
  const { panel, choose } = useItemChoice(selected, setSelected);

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
        <ChapterTree nodes={outline.nodes} chapters={chapters} selected={selected} onSelect={choose} />
      </Card>
      <div class="stack" ref={panel.ref} data-testid="chapter-side">
        {lastBatch && FINAL_BATCH.has(lastBatch.status) && (
          <PendingDrafts productId={productId} batch={lastBatch} nodes={all} chapters={chapters} onSelect={choose} onChanged={changed} />
        )}
        {node ? (
          <>
            <ChapterEditor key={node.id} productId={productId} node={node} nodes={all} chapter={chapters.get(node.id)}
              onChanged={changed} onReload={loadChapters} />
            <ChapterChatPanel key={`chat-${node.id}`} productId={productId} nodeId={node.id} chapter={chapters.get(node.id)}
              disabled={node.kind === 'root' || node.changeKind === 'removed'} onChapter={changed} onReload={loadChapters} />
            <ChapterBatchCard productId={productId} documentId={outline.document.id} node={node}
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
