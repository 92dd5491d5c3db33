// The chat panels of the authoring assistant. On a chapter: an instruction
// (with pasted images) answered quickly by the model or in depth by the agent;
// on the outline: an instruction on the whole document or the selected node's
// subtree. Both show the conversation and the proposal with its operations to
// pick, apply (a chapter text becomes a draft the user accepts on the chapter
// page; titles and summaries change at once) or discard.
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { AuthoringOperation, AuthoringProposal, ChapterDraft, ChapterView, ChatMessage, OutlineNodeView } from '../../api/types';
import { t } from '../../i18n';
import { Badge, Button, Card, Checkbox, Select } from '../../ui/components';
import { MarkdownPreview, chapterImageBase } from '../../ui/MarkdownPreview';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';
import { clearSent } from '../../ui/unsaved';

const MAX_IMAGES = 6;

function operationText(operation: AuthoringOperation): string {
  if (operation.type === 'chapter.replace') return operation.markdown;
  if (operation.type === 'outline.updateTitle') return operation.title;
  return operation.summary;
}

// A message's text with its web addresses as links (opened apart from the
// page); everything else stays text.
function withLinks(text: string) {
  const parts: (string | JSX.Element)[] = [];
  let last = 0;
  for (const match of text.matchAll(/https?:\/\/[^\s<>"'）」]+/g)) {
    const start = match.index ?? 0;
    if (start > last) parts.push(text.slice(last, start));
    parts.push(<a href={match[0]} target="_blank" rel="noopener noreferrer">{match[0]}</a>);
    last = start + match[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

function ChatHistory({ history }: { history: ChatMessage[] }) {
  if (history.length === 0) return null;
  return (
    <ul class="chat-history" data-testid="chat-history" tabIndex={0} aria-label={t('chat.history')}>
      {history.map((message) => (
        <li class={`chat-message chat-${message.role}`}>
          <span class="small muted">{message.role === 'user' ? t('chat.you') : t('chat.assistant')}</span>
          <p>{withLinks(message.text)}</p>
          {message.images && message.images.length > 0 && (
            <p class="small muted">{message.images.map((image) => image.label).join(', ')}</p>
          )}
        </li>
      ))}
    </ul>
  );
}

// A proposal with its operations, all picked at first; `onDone` follows an apply or a discard.
function ProposalView(props: { proposal: AuthoringProposal; titles?: Map<number, string>; onDone: (applied: boolean) => Promise<void> }) {
  const { proposal } = props;
  const [selected, setSelected] = useState<Set<number>>(() => new Set(proposal.operations.map((_, index) => index)));
  const [busy, run] = useBusy(showError);
  const [ask, question] = useConfirm();
  const toggle = (index: number, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(index);
    else next.delete(index);
    setSelected(next);
  };
  return (
    <div class="notice" data-testid="chat-proposal">
      <p><strong>{t('chat.proposal')}</strong> {proposal.summary}</p>
      {proposal.operations.map((operation, index) => (
        <div class="chat-operation" data-testid="chat-operation">
          <Checkbox id={`chat-operation-${index}`} checked={selected.has(index)} onChange={(on) => toggle(index, on)}
            label={`${t(`chat.operation.${operation.type}`)} · ${props.titles?.get(operation.nodeId) ?? `#${operation.nodeId}`}`} />
          {operation.type === 'chapter.replace'
            ? <details><summary class="small">{t('chat.preview')}</summary><MarkdownPreview markdown={operation.markdown} title={t('chat.preview')} /></details>
            : <p class="small">{operationText(operation)}</p>}
        </div>
      ))}
      <div class="row">
        <Button small variant="primary" disabled={busy || selected.size === 0} onClick={() => run(async () => {
          await api.authoring.apply(proposal.id, [...selected].sort((a, b) => a - b));
          showToast('success', t('chat.applied'));
          await props.onDone(true);
        })}>{t('chat.apply')}</Button>
        <Button small disabled={busy} {...asks('chat.discardProposal')} onClick={() => ask({
          action: 'chat.discardProposal', title: t('chat.discardTitle'),
          message: t('chat.discardBody', { count: proposal.operations.length }), confirmLabel: t('chat.discard'),
          run: () => run(async () => {
            await api.authoring.discard(proposal.id);
            await props.onDone(false);
          }),
        })}>{t('chat.discard')}</Button>
      </div>
      {question}
    </div>
  );
}

// Chapter generation marks every draft it writes with this summary. In its
// default mode the draft's source says "exploration", after the material it
// writes from, but the user asked for a chapter, not an exploration.
const CHAPTER_GENERATION_SUMMARY = 'Direct generation';

// What made a draft, in the interface's language.
function draftMakerLabel(draft: ChapterDraft): string {
  if (draft.source === 'recording') return t('chat.draftFrom.recording');
  if (draft.summary === CHAPTER_GENERATION_SUMMARY) return t('chat.draftFrom.generation');
  if (draft.source === 'authoring' || draft.source === 'exploration') return t(`chat.draftFrom.${draft.source}`);
  return draft.source;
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
  const [draft, setDraft] = useState<ChapterDraft | null>(null);
  const [busy, act] = useBusy(showError);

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
      const sent = instruction;
      const sentImages = images;
      const result = await api.authoring.chapterChat(productId, nodeId, {
        instruction: sent,
        mode,
        mocks: mode === 'deep' ? mocks : undefined,
        baseUpdatedAt: chapter?.updatedAt,
        images: sentImages.map((src) => ({ src })),
      });
      setHistory(result.chatHistory);
      if (result.chapter) props.onChapter(result.chapter);
      setProposal(result.proposal ?? null);
      // The box stays open while the answer is awaited: what was typed
      // there meanwhile is the next message, and stays.
      setInstruction(clearSent(sent));
      setImages((now) => (now === sentImages ? [] : now.filter((src) => !sentImages.includes(src))));
    });

  return (
    <Card title={t('chat.title')} testId="chapter-chat">
      <ChatHistory history={history} />
      {proposal && (
        <ProposalView key={proposal.id} proposal={proposal} onDone={async (applied) => {
          setProposal(null);
          if (applied) await props.onReload();
        }} />
      )}
      {draft && (
        <details data-testid="chat-draft">
          <summary class="small">{t('chat.draftPreview')} <Badge kind="info"><span data-testid="chat-draft-maker">{draftMakerLabel(draft)}</span></Badge></summary>
          <MarkdownPreview markdown={draft.markdown} title={t('chat.draftPreview')} imageBase={chapterImageBase(productId)} />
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
        <Select id="chat-mode" label={t('chat.modeLabel')} value={mode} onChange={setMode}
          options={[{ value: 'quick', label: t('chat.mode.quick') }, { value: 'deep', label: t('chat.mode.deep') }]} />
        {mode === 'deep' && <Checkbox id="chat-mocks" checked={mocks} onChange={setMocks} label={t('chat.mocks')} />}
        <Button variant="primary" disabled={busy || props.disabled || !instruction.trim()} onClick={send}>
          {busy ? t('chat.working') : t('chat.send')}
        </Button>
      </div>
    </Card>
  );
}

type DocumentScope = 'document' | 'home' | 'module' | 'feature' | 'scenario';

// The scope a node stands for: the home node, or its level in the outline.
function nodeScope(node: OutlineNodeView): DocumentScope | null {
  if (node.kind === 'home') return 'home';
  if (node.depth === 1) return 'module';
  if (node.depth === 2) return 'feature';
  if (node.depth === 3) return 'scenario';
  return null;
}

export function DocumentChatPanel(props: {
  productId: number;
  documentId: number;
  node: OutlineNodeView | null;
  titles: Map<number, string>;
  onApplied: () => Promise<void>;
}) {
  const { productId, documentId, node } = props;
  const nodeScopeKind = node ? nodeScope(node) : null;
  const [onNode, setOnNode] = useState(false);
  const scope: DocumentScope = onNode && nodeScopeKind ? nodeScopeKind : 'document';
  const scopeNodeId = scope === 'document' ? undefined : node?.id;
  const [instruction, setInstruction] = useState('');
  const [mode, setMode] = useState<'quick' | 'deep'>('quick');
  const [history, setHistory] = useState<ChatMessage[]>([]);
  const [proposal, setProposal] = useState<AuthoringProposal | null>(null);
  const [busy, run] = useBusy(showError);

  // Each scope has its own conversation.
  useEffect(() => {
    let live = true;
    api.authoring.documentHistory(productId, documentId, scope, scopeNodeId).then(
      (found) => live && setHistory(found),
      () => live && setHistory([]),
    );
    return () => {
      live = false;
    };
  }, [productId, documentId, scope, scopeNodeId]);

  const send = () =>
    run(async () => {
      const sent = instruction;
      const result = await api.authoring.documentChat(productId, documentId, { instruction: sent, scope, scopeNodeId, mode });
      setHistory(result.chatHistory);
      setProposal(result.proposal ?? null);
      setInstruction(clearSent(sent));
    });

  return (
    <Card title={t('chat.documentTitle')} testId="document-chat">
      <div class="row">
        <Select id="document-chat-scope" value={onNode && nodeScopeKind ? 'node' : 'document'}
          onChange={(value) => setOnNode(value === 'node')}
          options={[{ value: 'document', label: t('chat.scope.document') },
            ...(node && nodeScopeKind ? [{ value: 'node', label: t('chat.scope.node', { title: node.title }) }] : [])]} />
      </div>
      <ChatHistory history={history} />
      {proposal && (
        <ProposalView key={proposal.id} proposal={proposal} titles={props.titles} onDone={async (applied) => {
          setProposal(null);
          if (applied) await props.onApplied();
        }} />
      )}
      <label class="field-label" for="document-chat-instruction">{t('chat.instruction')}</label>
      <textarea class="textarea" id="document-chat-instruction" rows={3} value={instruction}
        onInput={(event) => setInstruction((event.target as HTMLTextAreaElement).value)} />
      <div class="row">
        <Select id="document-chat-mode" label={t('chat.modeLabel')} value={mode} onChange={setMode}
          options={[{ value: 'quick', label: t('chat.mode.quick') }, { value: 'deep', label: t('chat.mode.deepDocument') }]} />
        <Button variant="primary" disabled={busy || !instruction.trim()} onClick={send}>
          {busy ? t('chat.working') : t('chat.send')}
        </Button>
      </div>
    </Card>
  );
}
