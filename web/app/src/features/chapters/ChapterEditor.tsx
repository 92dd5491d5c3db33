// The chapter of one node: the Markdown editor (save against the version it
// loaded, images pasted into the text), generation with cancel and the wait
// for the model provider, the draft to review (the newest one the server
// has), and the copy to another node.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import { mayHaveBeenStored } from '../../api/saveBase';
import type { ChapterView, OutlineNodeView } from '../../api/types';
import { DraftReview } from './DraftReview';
import { ACTIVE, statusBadge } from './chapterStatus';
import { localized, t } from '../../i18n';
import { chapterImageBase, MarkdownPreview } from '../../ui/MarkdownPreview';
import { Button, Card, formatTime, Select, TextInput } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useConfirm } from '../../ui/confirm';
import { textUsed, useUnsavedEdits } from '../../ui/unsaved';
import { asks } from '../../ui/destructive';
import { ConflictPanel } from '../../ui/ConflictPanel';
import { endsItself, focusIsFree } from '../../ui/focusKeeper';
import { useWhenBack } from '../../ui/useWhenBack';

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
      <Button small variant="danger" disabled={props.busy} {...asks('chapter.cancelGeneration')} {...endsItself('chapter.cancelGeneration')} onClick={props.onCancel}>{t('chapter.cancel')}</Button>
    </div>
  );
}

// The chapter of one node. The editor keeps the updatedAt of the version it
// loaded and saves against it, so a save that landed elsewhere is never overwritten.
export function ChapterEditor(props: {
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
  // The draft shown replaced an older one under review; the draft shown was
  // written against an older version of the chapter.
  const [newer, setNewer] = useState(false);
  const [outdated, setOutdated] = useState(false);
  const [instruction, setInstruction] = useState('');
  const [conflict, setConflict] = useState(false);
  const [target, setTarget] = useState('');
  const [busy, act] = useBusy(showError);
  const [ask, question] = useConfirm();
  const editor = useRef<HTMLTextAreaElement>(null);
  // After "Generate" the keyboard follows the generation: to its cancel
  // while it runs (the button it replaces), then to the draft it wrote.
  const [following, setFollowing] = useState(false);
  const generateRow = useRef<HTMLDivElement>(null);
  const running = !!chapter && ACTIVE.has(chapter.status) && chapter.taskActive;

  // A new node, or a version saved here or reloaded, replaces the text;
  // progress of a running generation does not touch what the user typed.
  useEffect(() => {
    // Replaces what is typed: another node was opened, the writer asked first.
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
  const edits = useUnsavedEdits(dirty, t('chapter.unsavedName', { title: node.title }));
  useEffect(() => {
    if (!chapter || running || chapter.updatedAt === base) return;
    if (!dirty) {
      // Unless typed into meanwhile (between this render and the effect).
      setText((now) => (now === savedText ? chapter.markdown ?? '' : now));
      setSavedText(chapter.markdown ?? '');
      setBase(chapter.updatedAt);
    } else if ((chapter.markdown ?? '') === savedText) {
      setBase(chapter.updatedAt);
    }
  }, [chapter?.updatedAt, running]);
  useEffect(() => {
    setReviewing(true);
    setOutdated(false);
  }, [chapter?.draftId]);

  // Drafts are also written where this page hears nothing of it (an
  // exploration, another tab): the chapter is read again when the page is
  // back in front, and before a draft is accepted, so a draft that waits is
  // always shown, and the newest one.
  const readAgain = async () => {
    const fresh = await api.chapters.get(productId, node.id);
    if (fresh) props.onChanged(fresh);
    return fresh;
  };
  useWhenBack(() => void readAgain().catch(() => undefined));

  // The text of this tab's last save whose answer never came: the server may
  // have stored it, and a version stored with just that text is this tab's
  // own, never another writer's.
  const unanswered = useRef<string | null>(null);
  const save = (against = base) =>
    act(async () => {
      const sent = text;
      try {
        let saved: ChapterView;
        try {
          saved = await api.chapters.save(productId, node.id, sent, against);
        } catch (error) {
          if (mayHaveBeenStored(error)) unanswered.current = sent;
          if (!(error instanceof ApiError && error.code === 'chapter.conflict') || unanswered.current === null) throw error;
          const fresh = await api.chapters.get(productId, node.id);
          if (!fresh || (fresh.markdown ?? '') !== unanswered.current) throw error;
          saved = await api.chapters.save(productId, node.id, sent, fresh.updatedAt);
        }
        unanswered.current = null;
        setBase(saved.updatedAt);
        setSavedText(saved.markdown ?? '');
        // Typed while the save was on its way: stays, and still unsaved.
        setText((now) => (now === sent ? saved.markdown ?? '' : now));
        setConflict(false);
        props.onChanged(saved);
        showToast('success', t('chapter.saved'));
      } catch (error) {
        if (error instanceof ApiError && error.code === 'chapter.conflict') setConflict(true);
        else if (error instanceof ApiError && error.code === 'chapter.busy') showToast('error', t('chapter.busy'));
        else throw error;
      }
    });

  // After a conflict: the version stored now, as last read, which a save
  // over it names and which the editor takes when the writer chooses it.
  const stored = useRef<ChapterView | null>(null);
  const readStored = async () => {
    stored.current = await api.chapters.get(productId, node.id);
    return stored.current?.markdown ?? '';
  };
  const takeStored = () => {
    const fresh = stored.current;
    setText(fresh?.markdown ?? '');
    setSavedText(fresh?.markdown ?? '');
    setBase(fresh?.updatedAt ?? '');
    if (fresh) props.onChanged(fresh);
  };

  const acceptDraft = () =>
    act(async () => {
      const shown = chapter?.draftId;
      if (!shown) return;
      // A newer draft replaced the one under review: it is shown instead,
      // never overwritten by the older one.
      const fresh = await readAgain();
      if (fresh?.draftId && fresh.draftId !== shown) {
        setNewer(true);
        return;
      }
      let saved: ChapterView;
      try {
        saved = await api.chapters.applyDraft(productId, shown);
      } catch (error) {
        if (!(error instanceof ApiError && error.code === 'chapter.conflict')) throw error;
        setOutdated(true);
        return;
      }
      setNewer(false);
      // Replaces what is typed: the writer accepted the draft, asked first where edits were unsaved.
      setText(saved.markdown ?? '');
      setSavedText(saved.markdown ?? '');
      setBase(saved.updatedAt);
      setConflict(false);
      props.onChanged(saved);
      showToast('success', t('chapter.draftAccepted'));
      // The review is gone with the draft: the keyboard goes on in the text it became.
      setTimeout(() => editor.current?.focus());
    });

  const discardDraft = () =>
    act(async () => {
      if (!chapter?.draftId) return;
      await api.chapters.discardDraft(productId, chapter.draftId);
      setNewer(false);
      await readAgain();
      showToast('success', t('chapter.draftDiscarded'));
      setTimeout(() => editor.current?.focus());
    });

  // A copy onto a node that has a chapter of its own replaces that text:
  // asked first, from what the server holds for the target right now.
  const copy = () =>
    act(async () => {
      const targetId = Number(target);
      const copyNow = async () => {
        props.onChanged(await api.chapters.copy(productId, node.id, targetId));
        showToast('success', t('chapter.copied'));
      };
      const existing = await api.chapters.get(productId, targetId);
      if (!(existing?.markdown ?? '').trim()) return copyNow();
      const title = props.nodes.find((other) => other.id === targetId)?.title ?? '';
      ask({
        action: 'chapter.copyOver', title: t('chapter.copyOverTitle'), message: t('chapter.copyOverBody', { target: title }),
        confirmLabel: t('chapter.copyOver'), run: copyNow,
      });
    });

  const cancelNow = () =>
    act(async () => {
      await api.chapters.cancel(productId, node.id);
      await props.onReload();
    });
  // The run stops where it is, and what it has written so far goes with it.
  const cancel = () => ask({
    action: 'chapter.cancelGeneration', title: t('chapter.cancel'), message: t('chapter.cancelBody', { title: node.title }),
    confirmLabel: t('chapter.cancel'), run: cancelNow,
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

  // Only while the focus has nowhere better to be: on the page itself (or
  // the heading holding the place of a button that went) or on the
  // generation's own button, never on the instruction beside it, where the
  // next one may be being typed while this one runs.
  const focusFree = () => {
    const at = document.activeElement;
    return focusIsFree() || (at instanceof HTMLButtonElement && !!generateRow.current?.contains(at));
  };
  useEffect(() => {
    if (following && focusFree()) generateRow.current?.querySelector<HTMLElement>('button:not(:disabled)')?.focus();
  }, [following, running, busy]);
  // A run that ends without a draft (failed, cancelled) leaves nothing to
  // follow: a draft written later from elsewhere does not take the focus.
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running && !chapter?.draftId) setFollowing(false);
    wasRunning.current = running;
  }, [running]);
  useEffect(() => setFollowing(false), [node.id]);

  const targets = props.nodes.filter((other) => other.id !== node.id && other.kind !== 'home' && other.changeKind !== 'removed');
  return (
    <Card title={node.title} testId="chapter-panel" actions={statusBadge(chapter)}>
      {chapter?.lastStep && ACTIVE.has(chapter.status) && <p class="small muted" data-testid="chapter-step">{localized(chapter.lastStep, chapter.lastStepI18n)}</p>}
      {running && chapter?.lastStepI18n?.code === MODEL_STEP && <ProviderWait chapter={chapter} busy={busy} onCancel={cancel} />}
      {chapter?.status === 'failed' && chapter.failureReason && <p class="small notice notice-error">{localized(chapter.failureReason, chapter.failureReasonI18n)}</p>}
      {chapter?.draftId && !running && newer && (
        <p class="notice notice-warning" role="status" data-testid="chapter-newer-draft">{t('chapter.newerDraft')}</p>
      )}
      {chapter?.draftId && !running && outdated && (
        <p class="notice notice-error" role="alert" data-testid="chapter-draft-outdated">{t('chapter.draftOutdated')}</p>
      )}
      {chapter?.draftId && !running && reviewing && (
        <DraftReview productId={productId} draftId={chapter.draftId} title={node.title} current={text} dirty={dirty} busy={busy}
          onAccept={acceptDraft} onDiscard={discardDraft} onKeepEditing={() => setReviewing(false)}
          takeFocus={following && focusFree()} onFocused={() => setFollowing(false)} />
      )}
      {chapter?.draftId && !running && !reviewing && (
        <div class="notice" data-testid="chapter-draft-waiting">
          <span>{t('chapter.draft')}</span>
          <Button small onClick={() => setReviewing(true)}>{t('chapter.reviewDraft')}</Button>
        </div>
      )}
      {conflict && (
        <ConflictPanel testId="chapter-conflict" message={t('chapter.conflict')} mine={text} busy={busy || running}
          readTheirs={readStored} onKeepMine={() => save(stored.current?.updatedAt ?? '')} onTakeTheirs={takeStored}
          onDone={() => setConflict(false)} />
      )}
      <div class="chapter-columns">
        <div class="stack" ref={edits}>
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
        <Button variant="primary" disabled={busy || running} onClick={() => void save()}>{t('action.save')}</Button>
        {dirty && <span class="small muted" data-testid="chapter-unsaved">{t('chapter.unsaved')}</span>}
      </div>
      <div class="row" ref={generateRow}>
        <TextInput id="chapter-instruction" value={instruction} onInput={setInstruction} placeholder={t('chapter.instruction')} />
        {running ? (
          <Button variant="danger" disabled={busy} {...asks('chapter.cancelGeneration')} {...endsItself('chapter.cancelGeneration')} onClick={cancel}>{t('chapter.cancel')}</Button>
        ) : (
          <Button disabled={busy || node.kind === 'root'} onClick={() => act(async () => {
            setFollowing(true);
            props.onChanged(await api.chapters.generate(productId, node.id, instruction.trim()));
            textUsed(generateRow.current);
          })}>{t('chapter.generate')}</Button>
        )}
      </div>
      {chapter?.status === 'succeeded' && chapter.markdown && targets.length > 0 && (
        <div class="row">
          <Select
            id="chapter-copy-target"
            label={t('chapter.copyTo')}
            value={target}
            onChange={setTarget}
            options={[{ value: '', label: t('chapter.copyTo') }, ...targets.map((other) => ({ value: String(other.id), label: other.title }))]}
          />
          <Button disabled={busy || !target} {...asks('chapter.copyOver', false)} onClick={copy}>{t('chapter.copy')}</Button>
        </div>
      )}
      {question}
    </Card>
  );
}
