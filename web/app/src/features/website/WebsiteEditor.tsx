// The product's small website: its pages (the home page and up to five
// more), each page's blocks edited in place, the page assistant's drafts to
// accept or discard, and the page as the server renders it, in a sandboxed
// frame.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import type { WebsiteAssistantOutput, WebsiteData, WebsitePageData, WebsiteView } from '../../api/types';
import { holdsOwnSave, isSaveConflict, mayHaveBeenStored, saveBase, sameValue } from '../../api/saveBase';
import { BlockEditor } from './BlockEditor';
import { conflictWords, mergeSite } from './siteMerge';
import { ImageField } from './ImageField';
import { assetUrl, BLOCK_KINDS, clone, newBlock, pageDataOf, text } from './siteData';
import { t } from '../../i18n';
import { SandboxedFrame } from '../../ui/SandboxedFrame';
import { Button, Card, ErrorNotice, Field, fieldError, focusRowAfterDelete, focusSoon, ProgressBar, Select, TextArea, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { showError, showToast } from '../../ui/toasts';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';
import { useConfirm } from '../../ui/confirm';
import { clearSent, useUnsavedEdits } from '../../ui/unsaved';
import { asks } from '../../ui/destructive';

const MAX_PAGES = 5;
// A block's key: its id where no other block of the page shares it, so that
// a moved block keeps its element (and the focus on its buttons); its place
// otherwise.
function blockKey(blocks: { props: Record<string, unknown> }[], at: number, page: number): string {
  const id = text(blocks[at].props.id);
  const shared = !id || blocks.some((other, i) => i !== at && text(other.props.id) === id);
  return shared ? `${page}-at-${at}` : `${page}-id-${id}`;
}

// The focus follows a block moved by its own button: on that button while it
// can move it further, else on the other one.
function followMovedBlock(key: string, delta: number): void {
  setTimeout(() => {
    const block = document.querySelector<HTMLElement>(`[data-testid="website-block"][data-block-key="${CSS.escape(key)}"]`);
    const same = block?.querySelector<HTMLButtonElement>(`[data-move="${delta < 0 ? 'up' : 'down'}"]`);
    const other = block?.querySelector<HTMLButtonElement>(`[data-move="${delta < 0 ? 'down' : 'up'}"]`);
    (same && !same.disabled ? same : other)?.focus();
  });
}

export function WebsiteEditor({ productId, title }: { productId: number; title: string }) {
  const loaded = useLoad(() => api.website.get(productId), [productId]);
  const [site, setSite] = useState<WebsiteData | null>(null);
  const [selected, setSelected] = useState(-1);
  const [dirty, setDirty] = useState(false);
  const saved = useSaveConflict(() => api.website.get(productId));
  // A refusal without a field of its own is also a toast; a save refused
  // because the site was saved elsewhere asks what to do instead.
  const [saving, runSave, saveError] = useBusy((failure) => {
    if (saved.caught(failure)) return;
    if (!(failure instanceof ApiError && failure.field)) showError(failure);
  });
  const [previewHtml, setPreviewHtml] = useState<string | null>(null);
  const [newType, setNewType] = useState('Hero');
  const [instruction, setInstruction] = useState('');
  const [mode, setMode] = useState<'quick' | 'deep'>('quick');
  const [asking, runAsk, askError] = useBusy();
  const [draft, setDraft] = useState<WebsiteAssistantOutput | null>(null);
  // The message the draft shown answers, and the page it was asked about as
  // it was sent (its path, "" for the home page): the draft was made from
  // that page, so it merges into the page as it is now as a third writer's.
  const [answered, setAnswered] = useState('');
  const [asked, setAsked] = useState<{ path: string; page: WebsiteData } | null>(null);
  // Where the draft and the writer changed one part: the writer's was kept.
  const [draftConflicts, setDraftConflicts] = useState('');
  const [history, setHistory] = useState<{ role: string; content: string }[]>([]);
  const [askImages, setAskImages] = useState<string[]>([]);
  const [attachError, setAttachError] = useState<string | undefined>();
  const [confirm, question] = useConfirm();
  const edits = useUnsavedEdits(dirty, t('website.unsavedName'));

  // The stored site the one on screen was taken from (what a save is based
  // on), and the one on screen, for answers that come in between renders.
  const basis = useRef<WebsiteView | undefined>(undefined);
  const shown = useRef<WebsiteData | null>(null);
  // The site of this tab's last save whose answer never came.
  const unanswered = useRef<WebsiteData | null>(null);
  shown.current = site;
  const chosen = useRef(selected);
  chosen.current = selected;
  // Another version of the site put on screen (`from` → `to`): the page
  // chosen stays chosen, found by its path (the one it took where both
  // writers added a page under one: `renamed` where this tab's merge gave
  // it, else the page as it was under another path, as the server's merge
  // gives it), else the home page. The sign of a page moved to another path
  // is a page just like it there while its own path holds another; it can
  // also mean two pages alike, and either is then the same to edit.
  const keepChosen = (from: WebsiteData | null, to: WebsiteData, renamed: Record<string, string> = {}) => {
    const page = from?.pages?.[chosen.current];
    if (!page) return;
    const pages = to.pages ?? [];
    const alike = (other: (typeof pages)[number]) => sameValue({ ...other, path: '' }, { ...page, path: '' });
    let at = pages.findIndex((other) => other.path === (renamed[page.path] ?? page.path));
    if (!(at >= 0 && alike(pages[at])) && pages.some(alike)) at = pages.findIndex(alike);
    chosen.current = at;
    // Replaces what is typed: nothing is; the page on screen is the one that was chosen, in the version put on screen.
    setSelected(at);
  };
  // A stored site given (loaded, read again, a save's answer): nothing the
  // writer changed is replaced. Unchanged, the site on screen is the stored
  // one; changed, the stored one's parts the writer did not change come in,
  // and a part both changed keeps the writer's and shows the conflict.
  const takeStored = (view: WebsiteView) => {
    const before = basis.current;
    const now = shown.current;
    if (!before || !now || sameValue(now, before.data)) {
      basis.current = view;
      keepChosen(now, view.data);
      // Replaces what is typed: nothing is; the site on screen is the stored one it came from.
      setSite(clone(view.data));
      setDirty(false);
      return;
    }
    const merged = mergeSite(before.data, now, view.data);
    keepChosen(now, merged.site, merged.renamed);
    setSite(clone(merged.site));
    if (merged.conflicts.length === 0) basis.current = view;
    else saved.show();
    setDirty(!sameValue(merged.site, view.data));
  };
  // Before a keystroke could come between the render and the merge.
  useLayoutEffect(() => {
    if (loaded.data && loaded.data !== basis.current) takeStored(loaded.data);
  }, [loaded.data]);

  // The page as the server renders it, following every edit after a short pause.
  const previewPath = site && selected >= 0 && selected < (site.pages?.length ?? 0) ? site.pages![selected].path : '';
  useEffect(() => {
    if (!site) return;
    let current = true;
    const timer = setTimeout(() => {
      api.website.render(productId, site, previewPath).then(
        (html) => { if (current) setPreviewHtml(html); },
        () => undefined, // data the server would refuse keeps the last page shown
      );
    }, 300);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [site, previewPath, productId]);

  if (loaded.error instanceof ApiError && loaded.error.code === 'product.website.disabled') {
    return (
      <>
        <div class="page-head"><h1>{title}</h1></div>
        <div class="notice" data-testid="website-disabled">{t('website.disabled')}</div>
      </>
    );
  }
  if (loaded.error) return <ErrorNotice error={loaded.error} />;
  if (!site) return <ProgressBar />;

  const pages = site.pages ?? [];
  const index = selected < pages.length ? selected : -1;
  const current = pageDataOf(site, index);
  const rootProps = (site.root.props ?? {}) as Record<string, unknown>;

  const change = (next: WebsiteData) => {
    setSite(next);
    setDirty(true);
  };
  const changeCurrent = (edit: (page: WebsitePageData) => void) => {
    const next = clone(site);
    edit(pageDataOf(next, index));
    change(next);
  };
  const setRoot = (name: string, value: unknown) => {
    const next = clone(site);
    next.root.props = { ...(next.root.props ?? {}), [name]: value };
    change(next);
  };
  const setPageMember = (member: 'title' | 'path', value: string) => {
    const next = clone(site);
    next.pages![index][member] = value;
    change(next);
  };
  const addPage = () => {
    const next = clone(site);
    const taken = new Set((next.pages ?? []).map((p) => p.path));
    let n = 1;
    while (taken.has(`page-${n}`)) n += 1;
    const hero = newBlock('Hero', new Set());
    hero.props.title = t('website.newPageTitle');
    next.pages = [...(next.pages ?? []), { title: t('website.newPageTitle'), path: `page-${n}`, data: { root: { props: {} }, content: [hero] } }];
    change(next);
    setSelected(next.pages.length - 1);
  };
  const removePage = () => {
    const next = clone(site);
    next.pages = (next.pages ?? []).filter((_, i) => i !== index);
    change(next);
    setSelected(-1);
  };
  // The save of what is on screen, based on `from` (the view it was loaded
  // as); over `stored` ("keep mine"), the writer's changes since `from` put
  // into the stored site, so that nothing another writer changed elsewhere goes.
  const store = (from: WebsiteView | undefined, stored?: WebsiteView) => runSave(async () => {
    const sent = stored && from ? mergeSite(from.data, site, stored.data).site : site;
    const on = stored ?? from;
    const base = saveBase(on?.updatedAt, { ...(on?.data ?? {}) }, { ...sent });
    let view: WebsiteView;
    try {
      view = await api.website.save(productId, sent, base);
    } catch (failure) {
      if (mayHaveBeenStored(failure)) unanswered.current = sent;
      const own = unanswered.current;
      if (!isSaveConflict(failure) || !own || !on) throw failure;
      // A stored site that holds this tab's own save whose answer was lost
      // is no other writer's: saved again over it, with what was changed since.
      const fresh = await api.website.get(productId);
      if (!holdsOwnSave({ ...on.data }, { ...own }, { ...fresh.data })) throw failure;
      const again = mergeSite(own, sent, fresh.data);
      if (again.conflicts.length > 0) throw failure;
      view = await api.website.save(productId, again.site, saveBase(fresh.updatedAt, { ...fresh.data }, { ...again.site }));
    }
    unanswered.current = null;
    saved.clear();
    // What was typed while the save was on its way stays, merged as any
    // stored site given is.
    if (stored && from && shown.current) {
      const merged = mergeSite(from.data, shown.current, stored.data);
      keepChosen(shown.current, merged.site, merged.renamed);
      shown.current = merged.site;
    }
    basis.current = { ...view, data: clone(sent) };
    takeStored(view);
    loaded.setData(view);
    showToast('success', t('website.saved'));
  });
  const save = () => store(basis.current);
  const ask = () => {
    setDraft(null);
    setDraftConflicts('');
    const page = index < 0 ? null : pages[index];
    const sent = instruction;
    const sentPage = clone({ root: site.root, content: current.content } as WebsiteData);
    return runAsk(async () => {
      const answer = await api.website.assistant(productId, {
        message: sent,
        data: { root: site.root, content: current.content },
        pageTitle: page?.title ?? '',
        pagePath: page?.path ?? '',
        history,
        mode,
        images: askImages,
      });
      setDraft(answer);
      setAnswered(sent);
      setAsked({ path: page?.path ?? '', page: sentPage });
      setHistory([...history, { role: 'user', content: sent }, { role: 'assistant', content: answer.reply }].slice(-20));
    });
  };
  // The index of the page the draft was asked about (-1: the home page), or
  // null where that page is gone since.
  const askedIndex = (from: WebsiteData): number | null => {
    if (!asked || asked.path === '') return -1;
    const found = (from.pages ?? []).findIndex((p) => p.path === asked.path);
    return found < 0 ? null : found;
  };
  // The draft as a third writer's version of the page asked about: the
  // site's settings (on a further page, only those the draft gives) and that
  // page's blocks, merged into the page as it is now.
  const draftMerge = (from: WebsiteData) => {
    const at = askedIndex(from);
    if (!draft || !asked || at === null) return null;
    const sent = asked.page;
    const now = { root: from.root, content: pageDataOf(from, at).content } as WebsiteData;
    const drafted = {
      root: at < 0 ? draft.data.root : { ...sent.root, props: { ...(sent.root.props ?? {}), ...(draft.data.root.props ?? {}) } },
      content: draft.data.content,
    } as WebsiteData;
    return { at, ...mergeSite(sent, now, drafted, { keepLeftOut: true }) };
  };
  // The blocks of the page asked about that the draft leaves out: kept by
  // "Accept the draft", removed only when the writer says so. The sign is a
  // block id of the page as sent that the draft does not hold; it also means
  // a block the model was not asked about and did not copy, so it stays
  // unless the writer says otherwise.
  const leftOut = (() => {
    const merged = draftMerge(site);
    if (!merged) return [];
    const ids = new Set(merged.leftOut.map((part) => part.slice('content/'.length)));
    return merged.site.content.filter((block) => ids.has(text(block.props.id)));
  })();
  const accept = (removeLeftOut: boolean) => {
    const from = shown.current;
    const merged = from ? draftMerge(from) : null;
    if (!from || !merged) {
      if (draft) showToast('error', t('website.assistant.pageGone'));
      return;
    }
    const next = clone(from);
    next.root = merged.site.root;
    const gone = new Set(removeLeftOut ? merged.leftOut.map((part) => part.slice('content/'.length)) : []);
    pageDataOf(next, merged.at).content = merged.site.content.filter((block) => !gone.has(text(block.props.id)));
    change(next);
    setDraft(null);
    setAsked(null);
    setDraftConflicts(conflictWords(merged.conflicts));
    // The message the draft answered is done with; a next one typed since stays.
    setInstruction(clearSent(answered));
    setAskImages([]);
    showToast('info', t('website.assistant.accepted'));
    // The draft's buttons are gone: the keyboard goes on from the instruction.
    focusSoon('#website-instruction');
  };
  const blockLabel = (block: { type: string; props: Record<string, unknown> }) =>
    t('text.labelled', { label: t(`website.block.${block.type}`), value: text(block.props.title) || text(block.props.quote) || text(block.props.id) });

  const taken = new Set(current.content.map((block) => text(block.props.id)));
  const savedPreview = index < 0 ? `/preview/${productId}/home/` : `/preview/${productId}/site-pages/${pages[index].path}/`;
  const pathError = saved.conflict ? undefined : fieldError(saveError, 'pages');

  return (
    <>
      <div class="page-head">
        <h1>{title}</h1>
        {loaded.data?.isDefault && !dirty && <span class="small muted">{t('website.default')}</span>}
        {dirty && <span class="small muted" data-testid="website-unsaved">{t('website.unsaved')}</span>}
        <span class="spacer" />
        <Button variant="primary" disabled={saving} onClick={() => void save()}>{t('action.save')}</Button>
      </div>
      {saveError !== null && !pathError && !saved.conflict && <ErrorNotice error={saveError} />}
      {saved.conflict && (
        <SaveConflict what={t('website.thisSite')} testId="website-conflict"
          storedText={saved.stored === undefined ? null
            : conflictWords(mergeSite(basis.current?.data ?? saved.stored.data, site, saved.stored.data).conflicts) || t('website.merge.none')}
          onShow={saved.fetchStored}
          onKeepMine={async () => store(basis.current, await saved.fetchStored())}
          onTakeStored={async () => {
            const stored = await saved.fetchStored();
            saved.clear();
            basis.current = stored;
            loaded.setData(stored);
            keepChosen(shown.current, stored.data);
            // Replaces what is typed: the writer chose the saved version, asked first.
            setSite(clone(stored.data));
            setDirty(false);
          }} />
      )}
      {/* The site's own fields, which a save stores; the assistant's instruction below is not part of it. */}
      <div ref={edits} style={{ display: 'contents' }}>
      <Card title={t('website.pages')} testId="website-pages">
        <div class="row">
          {/* Plain buttons, one pressed: the page chosen is edited below the
              list, not in a panel of its own, so this is no tab list. */}
          <div class="row" role="group" aria-label={t('website.pages')}>
            <Button aria-pressed={index < 0} variant={index < 0 ? 'primary' : 'default'} onClick={() => setSelected(-1)} data-testid="website-page-tab">{t('website.home')}</Button>
            {pages.map((page, i) => (
              <Button key={i} aria-pressed={index === i} variant={index === i ? 'primary' : 'default'} onClick={() => setSelected(i)} data-testid="website-page-tab">{page.title || page.path}</Button>
            ))}
          </div>
          <Button disabled={pages.length >= MAX_PAGES} onClick={addPage} title={t('website.pageLimit')}>{t('website.addPage')}</Button>
        </div>
        {pathError && <div class="notice notice-error" role="alert">{pathError}</div>}
        {index >= 0 && (
          <div class="grid-2">
            <Field label={t('website.pageTitle')} id="website-page-title">
              <TextInput id="website-page-title" value={pages[index].title} onInput={(v) => setPageMember('title', v)} />
            </Field>
            <Field label={t('website.pagePath')} id="website-page-path">
              <TextInput id="website-page-path" value={pages[index].path} onInput={(v) => setPageMember('path', v)} invalid={!!pathError} />
            </Field>
            <div><Button variant="danger" {...asks('website.removePage')} onClick={() => confirm({
              action: 'website.removePage', title: t('website.removePage'),
              message: t('website.removePageBody', { title: pages[index].title || pages[index].path }),
              confirmLabel: t('website.removePage'), run: () => {
                removePage();
                // The page and its buttons are gone: the keyboard goes on from the home page's tab.
                focusSoon('[data-testid="website-page-tab"]');
              },
            })}>{t('website.removePage')}</Button></div>
          </div>
        )}
      </Card>
      {index < 0 && (
        <Card title={t('website.site')} testId="website-site">
          <div class="grid-2">
            <Field label={t('website.siteTitle')} id="website-site-title">
              <TextInput id="website-site-title" value={text(rootProps.siteTitle)} onInput={(v) => setRoot('siteTitle', v)} />
            </Field>
            <Field label={t('website.footerText')} id="website-footer-text">
              <TextInput id="website-footer-text" value={text(rootProps.footerText)} onInput={(v) => setRoot('footerText', v)} />
            </Field>
            <Field label={t('website.theme')} id="website-theme">
              <Select id="website-theme" value={text(rootProps.theme) === 'dark' ? 'dark' : 'light'} onChange={(v) => setRoot('theme', v)}
                options={[{ value: 'light', label: t('website.theme.light') }, { value: 'dark', label: t('website.theme.dark') }]} />
            </Field>
            <ImageField id="website-logo" label={t('website.logo')} productId={productId} value={text(rootProps.logo)} onChange={(v) => setRoot('logo', v)} />
          </div>
        </Card>
      )}
      <Card title={t('website.blocks')} testId="website-blocks"
        actions={
          <div class="row">
            <Select id="website-new-block" label={t('website.blockKind')} value={newType} onChange={setNewType}
              options={BLOCK_KINDS.map((kind) => ({ value: kind, label: t(`website.block.${kind}`) }))} />
            <Button data-add-block onClick={() => changeCurrent((page) => page.content.push(newBlock(newType, taken)))}>{t('website.addBlock')}</Button>
          </div>
        }>
        {current.content.length === 0 && <p class="muted">{t('website.noBlocks')}</p>}
        {current.content.map((block, i) => (
          <BlockEditor key={blockKey(current.content, i, index)} blockKey={blockKey(current.content, i, index)} block={block} index={i} count={current.content.length} productId={productId}
            onChange={(next) => changeCurrent((page) => { page.content[i] = next; })}
            onMove={(delta) => {
              const key = blockKey(current.content, i, index);
              changeCurrent((page) => {
                const [moved] = page.content.splice(i, 1);
                page.content.splice(i + delta, 0, moved);
              });
              followMovedBlock(key, delta);
            }}
            onRemove={() => confirm({
              action: 'website.removeBlock', title: t('website.removeBlock'),
              message: t('website.removeBlockBody', { name: text(block.props.title) || text(block.props.id) || t(`website.block.${block.type}`) }),
              confirmLabel: t('website.removeBlock'), run: () => {
                changeCurrent((page) => { page.content.splice(i, 1); });
                // The focus goes on with the block that took its place, else with "Add block".
                focusRowAfterDelete('[data-testid="website-block"]', i, '[data-add-block]');
              },
            })}
            onRemoveItem={(name, run) => confirm({
              action: 'website.removeItem', title: t('website.removeItem'), message: t('website.removeItemBody', { name }),
              confirmLabel: t('website.removeItem'), run,
            })} />
        ))}
      </Card>
      </div>
      <Card title={t('website.assistant')} testId="website-assistant">
        <Field label={t('website.assistant.instruction')} id="website-instruction" error={fieldError(askError, 'message')}>
          <TextArea id="website-instruction" rows={3} value={instruction} onInput={setInstruction} />
        </Field>
        <Field label={t('website.assistant.images')} id="website-ask-images" error={attachError ?? fieldError(askError, 'images')}>
          <div class="row">
            {askImages.map((src) => (
              <span class="row" key={src} data-testid="website-ask-image">
                <img alt="" src={assetUrl(productId, src)} style={{ maxHeight: '48px', maxWidth: '96px' }} />
                <Button small {...asks('website.removeItem')} onClick={() => confirm({
                  action: 'website.removeItem', title: t('website.removeItem'), message: t('website.removeItemBody', { name: src.slice(src.lastIndexOf('/') + 1) }),
                  confirmLabel: t('website.removeItem'), run: () => setAskImages((images) => images.filter((other) => other !== src)),
                })}>{t('website.removeItem')}</Button>
              </span>
            ))}
            <label class={askImages.length >= 6 ? 'btn btn-disabled' : 'btn'} for="website-ask-image-file">{t('website.upload')}</label>
            <input type="file" id="website-ask-image-file" class="visually-hidden" accept="image/png,image/jpeg,image/gif,image/webp"
              disabled={askImages.length >= 6}
              onChange={(event) => {
                const input = event.target as HTMLInputElement;
                const file = input.files?.[0];
                input.value = '';
                if (!file) return;
                setAttachError(undefined);
                api.website.uploadAsset(productId, file).then(
                  (answer) => setAskImages((images) => [...images, answer.src].slice(0, 6)),
                  (failure) => setAttachError(errorText(failure)),
                );
              }} />
          </div>
        </Field>
        <div class="row">
          <Select id="website-mode" label={t('chat.modeLabel')} value={mode} onChange={(v) => setMode(v as 'quick' | 'deep')}
            options={[{ value: 'quick', label: t('website.assistant.quick') }, { value: 'deep', label: t('website.assistant.deep') }]} />
          <Button variant="primary" disabled={asking || instruction.trim() === ''} onClick={() => void ask()}>{t('website.assistant.send')}</Button>
        </div>
        {asking && <ProgressBar label={t('website.assistant.running')} />}
        {askError !== null && !fieldError(askError, 'message') && <ErrorNotice error={askError} />}
        {draftConflicts && (
          <div class="notice" role="status" data-testid="website-draft-conflicts">
            <p>{t('website.assistant.conflicts')}</p>
            <p style={{ whiteSpace: 'pre-line' }}>{draftConflicts}</p>
          </div>
        )}
        {draft && (
          <div class="stack" data-testid="website-draft">
            <strong>{t('website.assistant.proposal')}</strong>
            <p>{draft.reply}</p>
            <ul>{draft.data.content.map((block, i) => <li key={i}>{blockLabel(block)}</li>)}</ul>
            {leftOut.length > 0 && (
              <p class="notice" data-testid="website-draft-left-out">
                {t('website.assistant.leftOut', { blocks: leftOut.map(blockLabel).join(t('text.listSeparator')) })}
              </p>
            )}
            <div class="row">
              <Button variant="primary" onClick={() => accept(false)}>{t('website.assistant.accept')}</Button>
              {leftOut.length > 0 && (
                <Button {...asks('website.removeLeftOut')} onClick={() => confirm({
                  action: 'website.removeLeftOut', title: t('website.assistant.removeLeftOut'),
                  message: t('website.assistant.removeLeftOutBody', { blocks: leftOut.map(blockLabel).join(t('text.listSeparator')) }),
                  confirmLabel: t('website.assistant.removeLeftOut'), run: () => accept(true),
                })}>{t('website.assistant.removeLeftOut')}</Button>
              )}
              <Button {...asks('website.discardDraft')} onClick={() => confirm({
                action: 'website.discardDraft', title: t('website.assistant.discard'), message: t('website.assistant.discardBody'),
                confirmLabel: t('website.assistant.discard'), run: () => setDraft(null),
              })}>{t('website.assistant.discard')}</Button>
            </div>
          </div>
        )}
      </Card>
      <Card title={t('website.preview')} testId="website-preview"
        actions={<a class="btn" href={savedPreview} target="_blank" rel="noopener">{t('website.openSaved')}</a>}>
        {/* No scripts run in the frame: the page's own code is the user's, shown, not trusted. */}
        <SandboxedFrame html={previewHtml ?? ''} testId="website-preview-frame" title={t('website.previewFrame')} />
      </Card>
      {question}
    </>
  );
}
