// The chat panel of a chapter: an instruction (with pasted images) answered
// quickly by the model or in depth by the agent, the proposal it returns with
// its operations to pick, applying them (a chapter text becomes a draft the
// user accepts on the page) or discarding the proposal, and the pending draft.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { AuthoringOperation, AuthoringProposal, ChapterDraft, ChapterView, ChatMessage } from '../api/types';
import { t } from '../i18n';
import { Badge, Button, Card, Checkbox, Select } from '../ui/components';
import { MarkdownPreview } from '../ui/MarkdownPreview';
import { showError, showToast } from '../ui/toasts';

const MAX_IMAGES = 6;

function operationText(operation: AuthoringOperation): string {
  if (operation.type === 'chapter.replace') return operation.markdown;
  if (operation.type === 'outline.updateTitle') return operation.title;
  return operation.summary;
}

export function ChapterChatPanel(props: {
  productId: number;
  nodeId: number;
  chapter: ChapterView | undefined;
  disabled: boolean;
  onChapter: (chapter: ChapterView) => void;
  onReload: () => Promise<void>;
}) {
  const { productId, nodeId, chapter } = props;
  const [instruction, setInstruction] = useState('');
  const [mode, setMode] = useState<'quick' | 'deep'>('quick');
  const [mocks, setMocks] = useState(false);
  const [images, setImages] = useState<string[]>([]);
  const [history, setHistory] = useState<ChatMessage[]>([]);
  const [proposal, setProposal] = useState<AuthoringProposal | null>(null);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [draft, setDraft] = useState<ChapterDraft | null>(null);
  const [busy, setBusy] = useState(false);

  // The pending draft of the chapter, shown beside the accept button of the page.
  useEffect(() => {
    let live = true;
    setDraft(null);
    if (chapter?.draftId) {
      api.authoring.draft(productId, chapter.draftId).then((found) => live && setDraft(found), () => undefined);
    }
    return () => {
      live = false;
    };
  }, [productId, chapter?.draftId]);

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

  const paste = async (event: ClipboardEvent) => {
    const file = [...(event.clipboardData?.files ?? [])].find((item) => item.type.startsWith('image/'));
    if (!file) return;
    event.preventDefault();
    if (images.length >= MAX_IMAGES) {
      showToast('error', t('chat.imageTooMany'));
      return;
    }
    await act(async () => {
      const { src } = await api.chapters.uploadImage(productId, nodeId, file);
      setImages((current) => [...current, src]);
    });
  };

  const send = () =>
    act(async () => {
      const result = await api.authoring.chapterChat(productId, nodeId, {
        instruction,
        mode,
        mocks: mode === 'deep' ? mocks : undefined,
        baseUpdatedAt: chapter?.updatedAt,
        images: images.map((src) => ({ src })),
      });
      setHistory(result.chatHistory);
      if (result.chapter) props.onChapter(result.chapter);
      setProposal(result.proposal ?? null);
      setSelected(new Set(result.proposal?.operations.map((_, index) => index) ?? []));
      setInstruction('');
      setImages([]);
    });

  const apply = () =>
    act(async () => {
      if (!proposal) return;
      await api.authoring.apply(proposal.id, [...selected].sort((a, b) => a - b));
      setProposal(null);
      await props.onReload();
      showToast('success', t('chat.applied'));
    });

  const discard = () =>
    act(async () => {
      if (!proposal) return;
      await api.authoring.discard(proposal.id);
      setProposal(null);
    });

  const toggle = (index: number, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(index);
    else next.delete(index);
    setSelected(next);
  };

  return (
    <Card title={t('chat.title')} testId="chapter-chat">
      {history.length > 0 && (
        <ul class="chat-history" data-testid="chat-history">
          {history.map((message) => (
            <li class={`chat-message chat-${message.role}`}>
              <span class="small muted">{message.role === 'user' ? t('chat.you') : t('chat.assistant')}</span>
              <p>{message.text}</p>
              {message.images && message.images.length > 0 && (
                <p class="small muted">{message.images.map((image) => image.label).join(', ')}</p>
              )}
            </li>
          ))}
        </ul>
      )}
      {proposal && (
        <div class="notice" data-testid="chat-proposal">
          <p><strong>{t('chat.proposal')}</strong> {proposal.summary}</p>
          {proposal.operations.map((operation, index) => (
            <div class="chat-operation" data-testid="chat-operation">
              <Checkbox id={`chat-operation-${index}`} checked={selected.has(index)} onChange={(on) => toggle(index, on)}
                label={`${t(`chat.operation.${operation.type}`)} · #${operation.nodeId}`} />
              {operation.type === 'chapter.replace'
                ? <details><summary class="small">{t('chat.preview')}</summary><MarkdownPreview markdown={operation.markdown} title={t('chat.preview')} /></details>
                : <p class="small">{operationText(operation)}</p>}
            </div>
          ))}
          <div class="row">
            <Button small variant="primary" disabled={busy || selected.size === 0} onClick={apply}>{t('chat.apply')}</Button>
            <Button small disabled={busy} onClick={discard}>{t('chat.discard')}</Button>
          </div>
        </div>
      )}
      {draft && (
        <details data-testid="chat-draft">
          <summary class="small">{t('chat.draftPreview')} <Badge kind="info">{draft.source}</Badge></summary>
          <MarkdownPreview markdown={draft.markdown} title={t('chat.draftPreview')} />
        </details>
      )}
      <label class="field-label" for="chat-instruction">{t('chat.instruction')}</label>
      <textarea
        class="textarea"
        id="chat-instruction"
        rows={3}
        value={instruction}
        disabled={props.disabled}
        onInput={(event) => setInstruction((event.target as HTMLTextAreaElement).value)}
        onPaste={(event) => void paste(event as ClipboardEvent)}
      />
      {images.length > 0 && (
        <p class="small" data-testid="chat-images">
          {images.map((_, index) => (
            <span class="chip">
              {`Image${index + 1}`}
              <button type="button" class="chip-remove" aria-label={t('action.delete')}
                onClick={() => setImages(images.filter((_, other) => other !== index))}>×</button>
            </span>
          ))}
        </p>
      )}
      <div class="row">
        <Select id="chat-mode" value={mode} onChange={setMode}
          options={[{ value: 'quick', label: t('chat.mode.quick') }, { value: 'deep', label: t('chat.mode.deep') }]} />
        {mode === 'deep' && <Checkbox id="chat-mocks" checked={mocks} onChange={setMocks} label={t('chat.mocks')} />}
        <Button variant="primary" disabled={busy || props.disabled || !instruction.trim()} onClick={send}>
          {busy ? t('chat.working') : t('chat.send')}
        </Button>
      </div>
    </Card>
  );
}
