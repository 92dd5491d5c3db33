// The product's small website: its pages (the home page and up to five
// more), each page's blocks edited in place, images uploaded to the server,
// the page assistant's drafts to accept or discard, and the saved page as
// the server renders it, in a sandboxed frame.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { WebsiteAssistantOutput, WebsiteBlock, WebsiteData, WebsitePageData } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { t } from '../i18n';
import { Button, Card, ErrorNotice, Field, ProgressBar, Select, TextArea, TextInput, fieldError } from '../ui/components';
import { NoProduct } from '../ui/NoProduct';
import { SandboxedFrame } from '../ui/SandboxedFrame';
import { errorText } from '../ui/errorText';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'nav.website';

const MAX_PAGES = 5;
const ASSET_PREFIX = 'qorva-asset/';

type FieldKind = 'text' | 'area' | 'image' | 'number' | 'bool' | { options: string[] } | { items: [string, string] };

// The editable properties of each block kind, in the order the form shows them.
const BLOCK_FIELDS: Record<string, [string, FieldKind][]> = {
  Hero: [['eyebrow', 'text'], ['title', 'text'], ['description', 'area'], ['primaryLabel', 'text'], ['primaryHref', 'text'],
    ['secondaryLabel', 'text'], ['secondaryHref', 'text']],
  FeatureGrid: [['title', 'text'], ['description', 'area'], ['items', { items: ['title', 'description'] }]],
  RichText: [['title', 'text'], ['body', 'area']],
  MarkdownContent: [['title', 'text'], ['description', 'area'], ['content', 'area']],
  CallToAction: [['title', 'text'], ['description', 'area'], ['buttonLabel', 'text'], ['buttonHref', 'text']],
  ImageBlock: [['src', 'image'], ['alt', 'text'], ['caption', 'text'], ['align', { options: ['center', 'left', 'right'] }],
    ['maxWidth', 'number'], ['enableLightbox', 'bool']],
  Stats: [['title', 'text'], ['description', 'area'], ['items', { items: ['value', 'label'] }]],
  Steps: [['title', 'text'], ['description', 'area'], ['items', { items: ['title', 'description'] }]],
  Faq: [['title', 'text'], ['description', 'area'], ['items', { items: ['question', 'answer'] }]],
  Quote: [['quote', 'area'], ['author', 'text'], ['role', 'text']],
  TwoColumn: [['eyebrow', 'text'], ['title', 'text'], ['body', 'area'], ['imageSrc', 'image'], ['imageAlt', 'text'],
    ['imagePosition', { options: ['right', 'left'] }], ['buttonLabel', 'text'], ['buttonHref', 'text']],
  Table: [['title', 'text'], ['description', 'area'], ['markdown', 'area']],
  Divider: [['spacing', { options: ['md', 'sm', 'lg'] }]],
};
const BLOCK_KINDS = Object.keys(BLOCK_FIELDS);

function newBlock(type: string, taken: Set<string>): WebsiteBlock {
  let n = 1;
  while (taken.has(`${type.toLowerCase()}-${n}`)) n += 1;
  const props: Record<string, unknown> = { id: `${type.toLowerCase()}-${n}` };
  for (const [name, kind] of BLOCK_FIELDS[type]) {
    if (kind === 'number') props[name] = 600;
    else if (kind === 'bool') props[name] = true;
    else if (typeof kind === 'object' && 'items' in kind) props[name] = [];
    else if (typeof kind === 'object') props[name] = kind.options[0];
    else props[name] = '';
  }
  return { type, props };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// A copy that can be changed without touching the loaded answer.
function clone<V>(value: V): V {
  return JSON.parse(JSON.stringify(value)) as V;
}

// -1 is the home page, 0… the further pages.
function pageDataOf(site: WebsiteData, index: number): WebsitePageData {
  return index < 0 ? site : site.pages![index].data;
}

function assetUrl(productId: number, src: string): string {
  return src.startsWith(ASSET_PREFIX) ? `/preview/${productId}/website-assets/${src.slice(ASSET_PREFIX.length)}` : src;
}

function ImageField(props: { id: string; label: string; productId: number; value: string; onChange: (src: string) => void }) {
  const [busy, run, failure] = useBusy();
  const error = failure ? errorText(failure) : undefined;
  const upload = (file: File) => run(async () => {
    props.onChange((await api.website.uploadAsset(props.productId, file)).src);
  });
  return (
    <Field label={props.label} id={props.id} error={error}>
      <div class="row">
        <TextInput id={props.id} value={props.value} onInput={props.onChange} invalid={!!error} />
        <label class={busy ? 'btn btn-disabled' : 'btn'} for={`${props.id}-file`}>{busy ? t('website.uploading') : t('website.upload')}</label>
        <input type="file" id={`${props.id}-file`} accept="image/png,image/jpeg,image/gif,image/webp" class="visually-hidden"
          disabled={busy} data-testid="website-image-file"
          onChange={(event) => {
            const input = event.target as HTMLInputElement;
            const file = input.files?.[0];
            input.value = '';
            if (file) void upload(file);
          }} />
      </div>
      {props.value && <img class="website-thumb" alt="" src={assetUrl(props.productId, props.value)} style={{ maxHeight: '64px', maxWidth: '160px' }} />}
    </Field>
  );
}

function BlockEditor(props: {
  block: WebsiteBlock; index: number; count: number; productId: number;
  onChange: (block: WebsiteBlock) => void; onMove: (delta: number) => void; onRemove: () => void;
}) {
  const { block } = props;
  const fields = BLOCK_FIELDS[block.type];
  const set = (name: string, value: unknown) => props.onChange({ ...block, props: { ...block.props, [name]: value } });
  const base = `block-${props.index}`;
  return (
    <div class="card" data-testid="website-block" data-block-type={block.type}>
      <div class="card-head">
        <strong>{t(`website.block.${block.type}`)}</strong>
        <span class="small muted mono">{text(block.props.id)}</span>
        <span class="spacer" />
        <Button small disabled={props.index === 0} onClick={() => props.onMove(-1)}>{t('website.moveUp')}</Button>
        <Button small disabled={props.index === props.count - 1} onClick={() => props.onMove(1)}>{t('website.moveDown')}</Button>
        <Button small variant="danger" onClick={props.onRemove}>{t('website.removeBlock')}</Button>
      </div>
      {!fields && <p class="small muted">{t('website.customCode')}</p>}
      {fields && (
        <div class="grid-2">
          {fields.map(([name, kind]) => {
            const id = `${base}-${name}`;
            const label = t(`website.field.${name}`);
            const value = block.props[name];
            if (kind === 'text') return <Field key={name} label={label} id={id}><TextInput id={id} value={text(value)} onInput={(v) => set(name, v)} /></Field>;
            if (kind === 'area') return <Field key={name} label={label} id={id}><TextArea id={id} rows={3} value={text(value)} onInput={(v) => set(name, v)} /></Field>;
            if (kind === 'image') return <ImageField key={name} id={id} label={label} productId={props.productId} value={text(value)} onChange={(v) => set(name, v)} />;
            if (kind === 'number') {
              return (
                <Field key={name} label={label} id={id}>
                  <TextInput id={id} type="number" value={typeof value === 'number' ? String(value) : ''}
                    onInput={(v) => set(name, v === '' ? undefined : Number(v))} />
                </Field>
              );
            }
            if (kind === 'bool') {
              return (
                <label key={name} class="row"><input type="checkbox" id={id} checked={value !== false} onChange={(e) => set(name, (e.target as HTMLInputElement).checked)} />{label}</label>
              );
            }
            if ('options' in kind) {
              return (
                <Field key={name} label={label} id={id}>
                  <Select id={id} value={text(value) || kind.options[0]} onChange={(v) => set(name, v)}
                    options={kind.options.map((option) => ({ value: option, label: option }))} />
                </Field>
              );
            }
            const items = Array.isArray(value) ? (value as Record<string, unknown>[]) : [];
            const [first, second] = kind.items;
            const setItem = (at: number, key: string, v: string) => set(name, items.map((item, i) => (i === at ? { ...item, [key]: v } : item)));
            return (
              <div key={name} class="stack" style={{ gridColumn: '1 / -1' }}>
                <span class="label">{label}</span>
                {items.map((item, at) => (
                  <div class="row" key={at} data-testid="website-item">
                    <TextInput id={`${id}-${at}-${first}`} placeholder={t(`website.field.${first}`)} value={text(item[first])} onInput={(v) => setItem(at, first, v)} />
                    <TextInput id={`${id}-${at}-${second}`} placeholder={t(`website.field.${second}`)} value={text(item[second])} onInput={(v) => setItem(at, second, v)} />
                    <Button small onClick={() => set(name, items.filter((_, i) => i !== at))}>{t('website.removeItem')}</Button>
                  </div>
                ))}
                <div><Button small onClick={() => set(name, [...items, { [first]: '', [second]: '' }])}>{t('website.addItem')}</Button></div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export default function Website({ productId }: PageProps) {
  if (productId === null) return <NoProduct titleKey={titleKey} />;
  return <WebsiteEditor productId={productId} />;
}

function WebsiteEditor({ productId }: { productId: number }) {
  const loaded = useLoad(() => api.website.get(productId), [productId]);
  const [site, setSite] = useState<WebsiteData | null>(null);
  const [selected, setSelected] = useState(-1);
  const [dirty, setDirty] = useState(false);
  // A refusal without a field of its own is also a toast.
  const [saving, runSave, saveError] = useBusy((failure) => {
    if (!(failure instanceof ApiError && failure.field)) showError(failure);
  });
  const [previewHtml, setPreviewHtml] = useState<string | null>(null);
  const [newType, setNewType] = useState('Hero');
  const [instruction, setInstruction] = useState('');
  const [mode, setMode] = useState<'quick' | 'deep'>('quick');
  const [asking, runAsk, askError] = useBusy();
  const [draft, setDraft] = useState<WebsiteAssistantOutput | null>(null);
  const [history, setHistory] = useState<{ role: string; content: string }[]>([]);
  const [askImages, setAskImages] = useState<string[]>([]);
  const [attachError, setAttachError] = useState<string | undefined>();

  useEffect(() => {
    if (loaded.data) setSite(clone(loaded.data.data));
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
        <div class="page-head"><h1>{t(titleKey)}</h1></div>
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
  const save = () => runSave(async () => {
    const view = await api.website.save(productId, site);
    loaded.setData(view);
    setSite(clone(view.data));
    setDirty(false);
    showToast('success', t('website.saved'));
  });
  const ask = () => {
    setDraft(null);
    const page = index < 0 ? null : pages[index];
    return runAsk(async () => {
      const answer = await api.website.assistant(productId, {
        message: instruction,
        data: { root: site.root, content: current.content },
        pageTitle: page?.title ?? '',
        pagePath: page?.path ?? '',
        history,
        mode,
        images: askImages,
      });
      setDraft(answer);
      setHistory([...history, { role: 'user', content: instruction }, { role: 'assistant', content: answer.reply }].slice(-20));
    });
  };
  const accept = () => {
    if (!draft) return;
    const next = clone(site);
    if (index < 0) {
      next.root = draft.data.root;
      next.content = draft.data.content;
    } else {
      // Site settings live on the home page's root; a further page keeps only its blocks.
      next.pages![index].data.content = draft.data.content;
      next.root.props = { ...(next.root.props ?? {}), ...(draft.data.root.props ?? {}) };
    }
    change(next);
    setDraft(null);
    setInstruction('');
    setAskImages([]);
    showToast('info', t('website.assistant.accepted'));
  };

  const taken = new Set(current.content.map((block) => text(block.props.id)));
  const savedPreview = index < 0 ? `/preview/${productId}/home/` : `/preview/${productId}/site-pages/${pages[index].path}/`;
  const pathError = fieldError(saveError, 'pages');

  return (
    <>
      <div class="page-head">
        <h1>{t(titleKey)}</h1>
        {loaded.data?.isDefault && !dirty && <span class="small muted">{t('website.default')}</span>}
        {dirty && <span class="small muted" data-testid="website-unsaved">{t('website.unsaved')}</span>}
        <span class="spacer" />
        <Button variant="primary" disabled={saving} onClick={() => void save()}>{t('action.save')}</Button>
      </div>
      {saveError !== null && !pathError && <ErrorNotice error={saveError} />}
      <Card title={t('website.pages')} testId="website-pages">
        <div class="row" role="tablist">
          <Button variant={index < 0 ? 'primary' : 'default'} onClick={() => setSelected(-1)} data-testid="website-page-tab">{t('website.home')}</Button>
          {pages.map((page, i) => (
            <Button key={i} variant={index === i ? 'primary' : 'default'} onClick={() => setSelected(i)} data-testid="website-page-tab">{page.title || page.path}</Button>
          ))}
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
            <div><Button variant="danger" onClick={removePage}>{t('website.removePage')}</Button></div>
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
            <Select id="website-new-block" value={newType} onChange={setNewType}
              options={BLOCK_KINDS.map((kind) => ({ value: kind, label: t(`website.block.${kind}`) }))} />
            <Button onClick={() => changeCurrent((page) => page.content.push(newBlock(newType, taken)))}>{t('website.addBlock')}</Button>
          </div>
        }>
        {current.content.length === 0 && <p class="muted">{t('website.noBlocks')}</p>}
        {current.content.map((block, i) => (
          <BlockEditor key={`${index}-${i}-${text(block.props.id)}`} block={block} index={i} count={current.content.length} productId={productId}
            onChange={(next) => changeCurrent((page) => { page.content[i] = next; })}
            onMove={(delta) => changeCurrent((page) => {
              const [moved] = page.content.splice(i, 1);
              page.content.splice(i + delta, 0, moved);
            })}
            onRemove={() => changeCurrent((page) => { page.content.splice(i, 1); })} />
        ))}
      </Card>
      <Card title={t('website.assistant')} testId="website-assistant">
        <Field label={t('website.assistant.instruction')} id="website-instruction" error={fieldError(askError, 'message')}>
          <TextArea id="website-instruction" rows={3} value={instruction} onInput={setInstruction} />
        </Field>
        <Field label={t('website.assistant.images')} id="website-ask-images" error={attachError ?? fieldError(askError, 'images')}>
          <div class="row">
            {askImages.map((src) => (
              <span class="row" key={src} data-testid="website-ask-image">
                <img alt="" src={assetUrl(productId, src)} style={{ maxHeight: '48px', maxWidth: '96px' }} />
                <Button small onClick={() => setAskImages(askImages.filter((other) => other !== src))}>{t('website.removeItem')}</Button>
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
          <Select id="website-mode" value={mode} onChange={(v) => setMode(v as 'quick' | 'deep')}
            options={[{ value: 'quick', label: t('website.assistant.quick') }, { value: 'deep', label: t('website.assistant.deep') }]} />
          <Button variant="primary" disabled={asking || instruction.trim() === ''} onClick={() => void ask()}>{t('website.assistant.send')}</Button>
        </div>
        {asking && <ProgressBar label={t('website.assistant.running')} />}
        {askError !== null && !fieldError(askError, 'message') && <ErrorNotice error={askError} />}
        {draft && (
          <div class="stack" data-testid="website-draft">
            <strong>{t('website.assistant.proposal')}</strong>
            <p>{draft.reply}</p>
            <ul>{draft.data.content.map((block, i) => <li key={i}>{t('text.labelled', { label: t(`website.block.${block.type}`), value: text(block.props.title) || text(block.props.quote) })}</li>)}</ul>
            <div class="row">
              <Button variant="primary" onClick={accept}>{t('website.assistant.accept')}</Button>
              <Button onClick={() => setDraft(null)}>{t('website.assistant.discard')}</Button>
            </div>
          </div>
        )}
      </Card>
      <Card title={t('website.preview')} testId="website-preview"
        actions={<a class="btn" href={savedPreview} target="_blank" rel="noopener">{t('website.openSaved')}</a>}>
        {/* No scripts run in the frame: the page's own code is the user's, shown, not trusted. */}
        <SandboxedFrame html={previewHtml ?? ''} testId="website-preview-frame" title={t('website.previewFrame')} />
      </Card>
    </>
  );
}
