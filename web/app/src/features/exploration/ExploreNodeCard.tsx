// "Explore this node" on the chapter page: an automatic exploration of the
// one node with the writer's notes, started as a batch over that node over
// "/ws", followed live (the batch's progress and the exploration's live
// card) and, once it has succeeded, the screenshots it left for the chapter
// shown as a gallery.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ExplorationBatchView, OutlineNodeView } from '../../api/types';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, Field, TextArea } from '../../ui/components';
import { chapterImageBase } from '../../ui/MarkdownPreview';
import { useJob } from '../../ui/useJob';
import { useLoad } from '../../ui/useLoad';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';
import { endsItself } from '../../ui/focusKeeper';
import { flatten } from '../outline/tree';
import { sendBatchCommand } from './batchCommand';
import { BatchProgress, isActiveBatch } from './ExplorationBatchCard';
import { ExplorationLiveCard } from './ExplorationLiveCard';
import { MobileStart, mobileStartMembers, mobileStartReady, type MobileChoice } from './MobileStart';

// The chapter's own images named in a text: "![...](12.assets/name.png)".
export function chapterImages(markdown: string, nodeId: number): string[] {
  const prefix = `${nodeId}.assets/`;
  const found: string[] = [];
  for (const match of markdown.matchAll(/!\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)) {
    const path = match[1].replace(/^\.\//, '');
    if (path.startsWith(prefix) && !path.includes('..') && !found.includes(path)) found.push(path);
  }
  return found;
}

// The screenshots an exploration of `node` left: in its own chapter and in
// those of the nodes under it (a feature's scenarios take their own). The
// product's chapters come in one answer, read in the outline's order.
async function screenshotsOf(productId: number, node: OutlineNodeView): Promise<string[]> {
  const chapters = new Map((await api.chapters.list(productId)).map((chapter) => [chapter.nodeId, chapter]));
  const found: string[] = [];
  for (const each of flatten([node])) {
    const chapter = chapters.get(each.id);
    if (!chapter) continue;
    const text = chapter.draftId ? (await api.authoring.draft(productId, chapter.draftId)).markdown : chapter.markdown ?? '';
    for (const path of chapterImages(text, each.id)) if (!found.includes(path)) found.push(path);
  }
  return found;
}

export function ExploreNodeCard(props: { productId: number; documentId: number; node: OutlineNodeView; onFinished: () => void }) {
  const { productId, node } = props;
  const [notes, setNotes] = useState('');
  const [mobile, setMobile] = useState<MobileChoice | null>(null);
  const { job: batch, busy, error, act, update } = useJob<ExplorationBatchView>(`${productId}/${node.id}`, {
    event: 'exploration.batch.updated',
    pick: (event) => {
      const view = event.batch as ExplorationBatchView;
      return view.rootNodeId === node.id ? view : undefined;
    },
    product: productId,
    replayed: true,
  });

  const finished = batch?.status === 'succeeded';
  // The screenshots of a finished exploration; none while another runs.
  const { data: shots, error: shotsError } = useLoad(
    () => (finished ? screenshotsOf(productId, node) : Promise.resolve(null)), [finished, batch?.id]);
  useEffect(() => {
    if (finished) props.onFinished();
  }, [finished, batch?.id]);

  const send = (command: Record<string, unknown>) => act(() => sendBatchCommand('explore-node', command));
  const start = () => {
    update(() => null);
    const command: Record<string, unknown> = {
      type: 'exploration.batch.start', productId, documentId: props.documentId, rootNodeId: node.id,
      missingOnly: false, overwriteExisting: true,
    };
    if (notes.trim()) command.explorationNotes = notes;
    if (mobile) Object.assign(command, mobileStartMembers(mobile));
    void send(command);
  };

  const [ask, question] = useConfirm();
  const active = isActiveBatch(batch);
  return (
    <Card title={t('exploreNode.title')} testId="explore-node">
      <div class="stack">
        {!active && (
          <>
            <MobileStart productId={productId} onChoice={setMobile} />
            <Field label={t('exploreNode.notes')} id="explore-node-notes" hint={t('exploreNode.hint')}>
              <TextArea id="explore-node-notes" value={notes} onInput={setNotes} rows={3} />
            </Field>
            <div class="row">
              <Button variant="primary" disabled={busy || node.kind === 'home' || !mobileStartReady(mobile)} onClick={start}>{t('exploreNode.start')}</Button>
            </div>
          </>
        )}
        {batch && <BatchProgress batch={batch} />}
        {batch && active && (
          <>
            <ExplorationLiveCard productId={productId} />
            <div class="row">
              <Button variant="danger" disabled={busy}
                {...asks('exploration.cancelNode')} {...endsItself('exploration.cancelNode')} onClick={() => ask({
                  action: 'exploration.cancelNode', title: t('exploreNode.cancel'), message: t('exploreNode.cancelBody', { title: node.title }),
                  confirmLabel: t('exploreNode.cancel'), run: () => send({ type: 'exploration.batch.cancel', batchId: batch.id }),
                })}>{t('exploreNode.cancel')}</Button>
            </div>
          </>
        )}
        {finished && shots && (
          shots.length === 0
            ? <p class="small muted" data-testid="explore-node-no-shots">{t('exploreNode.noShots')}</p>
            : (
              <div class="gallery" data-testid="explore-node-gallery">
                {shots.map((path) => (
                  <a key={path} href={chapterImageBase(productId) + path} target="_blank" rel="noopener">
                    <img src={chapterImageBase(productId) + path} alt={path.slice(path.indexOf('/') + 1)} loading="lazy" />
                  </a>
                ))}
              </div>
            )
        )}
        <div data-testid="explore-node-refusal"><ErrorNotice error={error ?? shotsError} /></div>
        {question}
      </div>
    </Card>
  );
}
