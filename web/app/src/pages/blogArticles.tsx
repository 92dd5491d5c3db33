// Blog articles of the products: list, search, create, edit with a Markdown
// preview, publish and delete.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import type { BlogArticleQuery, BlogArticleStatus, BlogArticleView } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { t } from '../i18n';
import {
  Badge, Button, Card, Checkbox, ConfirmDialog, EmptyState, ErrorNotice, Field, Modal, Pager, Select, TextArea, TextInput,
  fieldError, formatTime, unplacedError } from '../ui/components';
import { MarkdownPreview } from '../ui/MarkdownPreview';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'blog.title';

type SortKey = NonNullable<BlogArticleQuery['sortKey']>;

interface ArticleDraft {
  title: string;
  summary: string;
  contentMarkdown: string;
  status: BlogArticleStatus;
}

function ArticleEditor(props: { article: BlogArticleView | null; productId: number; onClose: () => void; onSaved: (a: BlogArticleView) => void }) {
  const [draft, setDraft] = useState<ArticleDraft>(() => ({
    title: props.article?.title ?? '',
    summary: props.article?.summary ?? '',
    contentMarkdown: props.article?.contentMarkdown ?? '',
    status: props.article?.status ?? 'draft',
  }));
  const [busy, run, error] = useBusy();
  const set = <K extends keyof ArticleDraft>(key: K, value: ArticleDraft[K]) => setDraft({ ...draft, [key]: value });
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      const saved = props.article
        ? await api.blog.update(props.article.id, draft)
        : await api.blog.create({ ...draft, productId: props.productId });
      props.onSaved(saved);
    });
  };
  const err = (field: string) => fieldError(error, field);
  return (
    <Modal title={props.article ? t('blog.edit') : t('blog.create')} onClose={props.onClose} wide>
      <form class="stack" onSubmit={save} data-testid="article-form">
        <Field label={t('blog.articleTitle')} id="article-title" error={err('title')}>
          <TextInput id="article-title" value={draft.title} invalid={!!err('title')} onInput={(v) => set('title', v)} />
        </Field>
        <Field label={t('blog.summary')} id="article-summary" error={err('summary')}>
          <TextInput id="article-summary" value={draft.summary} invalid={!!err('summary')} onInput={(v) => set('summary', v)} />
        </Field>
        <div class="grid-2">
          <Field label={t('blog.content')} id="article-content" error={err('contentMarkdown')}>
            <TextArea id="article-content" rows={16} value={draft.contentMarkdown} invalid={!!err('contentMarkdown')} onInput={(v) => set('contentMarkdown', v)} />
          </Field>
          <div class="field">
            <span class="label">{t('blog.preview')}</span>
            <MarkdownPreview markdown={draft.contentMarkdown} title={t('blog.preview')} />
          </div>
        </div>
        <Checkbox id="article-published" checked={draft.status === 'published'} label={t('blog.publishNow')}
          onChange={(checked) => set('status', checked ? 'published' : 'draft')} />
        <ErrorNotice error={unplacedError(error)} />
        <div class="row" style={{ justifyContent: 'flex-end' }}>
          <Button onClick={props.onClose}>{t('action.cancel')}</Button>
          <Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button>
        </div>
      </form>
    </Modal>
  );
}

export default function BlogArticlesPage({ productId }: PageProps) {
  const [keyword, setKeyword] = useState('');
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState('');
  const [onlyCurrent, setOnlyCurrent] = useState(productId !== null);
  const [sortKey, setSortKey] = useState<SortKey>('updatedAt');
  const [page, setPage] = useState(1);
  const [editing, setEditing] = useState<BlogArticleView | 'new' | null>(null);
  const [deleting, setDeleting] = useState<BlogArticleView | null>(null);
  const list = useLoad(
    () => api.blog.page({ page, pageSize: 20, keyword: search, status, sortKey, sortDirection: 'desc', productId: onlyCurrent && productId ? productId : undefined }),
    [page, search, status, sortKey, onlyCurrent, productId],
  );
  const setPublished = async (article: BlogArticleView, published: boolean) => {
    try {
      await api.blog.update(article.id, {
        title: article.title, summary: article.summary, contentMarkdown: article.contentMarkdown, status: published ? 'published' : 'draft',
      });
      showToast('success', published ? t('blog.publishedToast') : t('blog.unpublishedToast'));
      await list.reload();
    } catch (error) {
      showError(error);
    }
  };
  const open = async (article: BlogArticleView) => {
    try {
      setEditing(await api.blog.get(article.id));
    } catch (error) {
      showError(error);
    }
  };
  return (
    <>
      <div class="page-head">
        <h1>{t('blog.title')}</h1>
        <span class="spacer" />
        <Button variant="primary" disabled={!productId} onClick={() => setEditing('new')} title={productId ? undefined : t('blog.needProduct')}>
          {t('blog.create')}
        </Button>
      </div>
      {!productId && <div class="notice">{t('blog.needProduct')}</div>}
      <Card testId="article-list">
        <form class="row" onSubmit={(event) => { event.preventDefault(); setSearch(keyword); setPage(1); }}>
          <input class="input" style={{ maxWidth: '260px' }} type="search" value={keyword} placeholder={t('blog.search')}
            aria-label={t('blog.search')} onInput={(event) => setKeyword((event.target as HTMLInputElement).value)} />
          <Button type="submit">{t('action.search')}</Button>
          <div style={{ width: '140px' }}>
            <Select id="article-status-filter" value={status} onChange={(v) => { setStatus(v); setPage(1); }}
              options={[{ value: '', label: t('blog.allStates') }, { value: 'draft', label: t('blog.status.draft') }, { value: 'published', label: t('blog.status.published') }]} />
          </div>
          <div style={{ width: '160px' }}>
            <Select<SortKey> id="article-sort" value={sortKey} onChange={(v) => setSortKey(v)}
              options={(['updatedAt', 'createdAt', 'publishedAt', 'title', 'status', 'product'] as SortKey[]).map((key) => ({ value: key, label: t(`blog.sort.${key}`) }))} />
          </div>
          {productId && <Checkbox id="article-only-current" checked={onlyCurrent} label={t('blog.onlyCurrent')} onChange={(v) => { setOnlyCurrent(v); setPage(1); }} />}
        </form>
        <ErrorNotice error={list.error} />
        {list.data && list.data.items.length === 0 && <EmptyState>{t('blog.empty')}</EmptyState>}
        {list.data && list.data.items.length > 0 && (
          <div class="table-wrap">
            <table class="table">
              <thead><tr><th>{t('blog.articleTitle')}</th><th>{t('blog.product')}</th><th>{t('blog.state')}</th><th>{t('blog.updated')}</th><th /></tr></thead>
              <tbody>
                {list.data.items.map((article) => (
                  <tr data-testid="article-row">
                    <td><a href="#" onClick={(event) => { event.preventDefault(); void open(article); }}>{article.title}</a>
                      <div class="small muted">{article.summary}</div></td>
                    <td>{article.productName}</td>
                    <td>{article.status === 'published'
                      ? <Badge kind="success">{t('blog.status.published')}</Badge>
                      : <Badge>{t('blog.status.draft')}</Badge>}
                      {article.publishedAt && <div class="small muted">{formatTime(article.publishedAt)}</div>}</td>
                    <td class="small">{formatTime(article.updatedAt)}</td>
                    <td class="actions">
                      <Button small onClick={() => setPublished(article, article.status !== 'published')}>
                        {article.status === 'published' ? t('blog.unpublish') : t('blog.publish')}
                      </Button>{' '}
                      <Button small onClick={() => open(article)}>{t('action.edit')}</Button>{' '}
                      <Button small variant="danger" onClick={() => setDeleting(article)}>{t('action.delete')}</Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {list.data && <Pager page={list.data.page} pageSize={list.data.pageSize} total={list.data.total} onPage={setPage} />}
      </Card>
      {editing && (productId || editing !== 'new') && (
        <ArticleEditor article={editing === 'new' ? null : editing} productId={productId ?? 0} onClose={() => setEditing(null)}
          onSaved={() => { setEditing(null); showToast('success', t('blog.saved')); void list.reload(); }} />
      )}
      {deleting && (
        <ConfirmDialog title={t('blog.deleteTitle')} message={t('blog.deleteBody', { title: deleting.title })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)} onConfirm={async () => { await api.blog.remove(deleting.id); await list.reload(); }} />
      )}
    </>
  );
}
