// "Explore this node" on the chapter page: an automatic exploration of the
// one node with the writer's notes, started as a batch over that node over
// "/ws", followed live (the batch's progress and the exploration's live
// card) and, once it has succeeded, the screenshots it left for the chapter
// shown as a gallery.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { ExplorationBatchView, OutlineNodeView } from '../api/types';
import { t } from '../i18n';
import { newRequestId, realtime } from '../realtime/connection';
import { Button, Card, ErrorNotice, Field, TextArea } from '../ui/components';
import { chapterImageBase } from '../ui/MarkdownPreview';
import { BatchProgress, isActiveBatch, laterBatch } from './explorationBatch';
import { ExplorationLiveCard } from './explorationLive';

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

async function screenshotsOf(productId: number, nodeId: number): Promise<string[]> {
  const chapter = await api.chapters.get(productId, nodeId);
  if (!chapter) return [];
  const text = chapter.draftId ? (await api.authoring.draft(productId, chapter.draftId)).markdown : chapter.markdown ?? '';
  return chapterImages(text, nodeId);
}

export function ExploreNodeCard(props: { productId: number; documentId: number; node: OutlineNodeView; onFinished: () => void }) {
  const { productId, node } = props;
  const [notes, setNotes] = useState('');
  const [batch, setBatch] = useState<ExplorationBatchView | null>(null);
  const [refusal, setRefusal] = useState<unknown>(null);
  const [pending, setPending] = useState(false);
  const [shots, setShots] = useState<string[] | null>(null);
  const requestId = useRef('');

  useEffect(() => {
    const mine = (view: ExplorationBatchView) => view.productId === productId && view.rootNodeId === node.id;
    const offs = [
      realtime().onLatest('exploration.batch.updated', (event) => {
        const view = event.batch as ExplorationBatchView;
        if (mine(view)) setBatch((current) => laterBatch(current, view));
      }),
      ...['started', 'cancelled'].map((word) => realtime().on(`exploration.batch.${word}`, (event) => {
        if (event.requestId !== requestId.current) return;
        setBatch((current) => laterBatch(current, event.batch as ExplorationBatchView));
        setPending(false);
      })),
      realtime().on('exploration.batch.failed', (event) => {
        if (event.requestId !== requestId.current) return;
        const error = event.error as { code: string; message: string };
        setRefusal(new ApiError(0, error.code, error.message));
        setPending(false);
      }),
      realtime().onStatus((status) => {
        if (status !== 'open') setPending(false);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [productId, node.id]);

  const finished = batch?.status === 'succeeded';
  useEffect(() => {
    if (!finished) return;
    let live = true;
    props.onFinished();
    screenshotsOf(productId, node.id).then((found) => live && setShots(found), (error) => live && setRefusal(error));
    return () => {
      live = false;
    };
  }, [finished, batch?.id]);

  const send = (command: Record<string, unknown>) => {
    requestId.current = newRequestId('explore-node');
    setRefusal(null);
    if (!realtime().send({ ...command, requestId: requestId.current })) {
      setRefusal(new Error(t('connection.notOpen')));
      return;
    }
    setPending(true);
  };
  const start = () => {
    setShots(null);
    setBatch(null);
    const command: Record<string, unknown> = {
      type: 'exploration.batch.start', productId, documentId: props.documentId, rootNodeId: node.id,
      missingOnly: false, overwriteExisting: true,
    };
    if (notes.trim()) command.explorationNotes = notes;
    send(command);
  };

  const active = isActiveBatch(batch);
  return (
    <Card title={t('exploreNode.title')} testId="explore-node">
      <div class="stack">
        {!active && (
          <>
            <Field label={t('exploreNode.notes')} id="explore-node-notes" hint={t('exploreNode.hint')}>
              <TextArea id="explore-node-notes" value={notes} onInput={setNotes} rows={3} />
            </Field>
            <div class="row">
              <Button variant="primary" disabled={pending || node.kind === 'home'} onClick={start}>{t('exploreNode.start')}</Button>
            </div>
          </>
        )}
        {batch && <BatchProgress batch={batch} />}
        {batch && active && (
          <>
            <ExplorationLiveCard />
            <div class="row">
              <Button variant="danger" disabled={pending}
                onClick={() => send({ type: 'exploration.batch.cancel', batchId: batch.id })}>{t('exploreNode.cancel')}</Button>
            </div>
          </>
        )}
        {finished && shots && (
          shots.length === 0
            ? <p class="small muted" data-testid="explore-node-no-shots">{t('exploreNode.noShots')}</p>
            : (
              <div class="gallery" data-testid="explore-node-gallery">
                {shots.map((path) => (
                  <a href={chapterImageBase(productId) + path} target="_blank" rel="noopener">
                    <img src={chapterImageBase(productId) + path} alt={path.slice(path.indexOf('/') + 1)} loading="lazy" />
                  </a>
                ))}
              </div>
            )
        )}
        <div data-testid="explore-node-refusal"><ErrorNotice error={refusal} /></div>
      </div>
    </Card>
  );
}
