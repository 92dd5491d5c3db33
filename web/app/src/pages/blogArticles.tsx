// Blog articles of the products: list, search, create, edit with a Markdown
// preview, publish and delete.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import type { BlogArticleQuery, BlogArticleView } from '../api/types';
import { ArticleEditor } from '../features/blog/ArticleEditor';
import { t } from '../i18n';
import type { PageProps } from '../shell/pageProps';
import {
  Badge, Button, Card, Checkbox, ConfirmDialog, EmptyState, ErrorNotice, focusRowAfterDelete, formatTime, Pager, Select, Table,
} from '../ui/components';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'blog.title';

type SortKey = NonNullable<BlogArticleQuery['sortKey']>;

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
  const [, run] = useBusy(showError);
  const setPublished = (article: BlogArticleView, published: boolean) => run(async () => {
    // Only the status changes, from the article as the list shows it.
    const status = published ? 'published' : 'draft';
    await api.blog.update(article.id, {
      title: article.title, summary: article.summary, contentMarkdown: article.contentMarkdown, status,
    }, { baseUpdatedAt: article.updatedAt, baseFields: { status: article.status } });
    showToast('success', published ? t('blog.publishedToast') : t('blog.unpublishedToast'));
    await list.reload();
  });
  const open = (article: BlogArticleView) => run(async () => setEditing(await api.blog.get(article.id)));
  return (
    <>
      <div class="page-head">
        <h1>{t('blog.title')}</h1>
        <span class="spacer" />
        <Button aria-haspopup="dialog" variant="primary" disabled={!productId} onClick={() => setEditing('new')} title={productId ? undefined : t('blog.needProduct')}>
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
            <Select id="article-status-filter" label={t('blog.state')} value={status} onChange={(v) => { setStatus(v); setPage(1); }}
              options={[{ value: '', label: t('blog.allStates') }, { value: 'draft', label: t('blog.status.draft') }, { value: 'published', label: t('blog.status.published') }]} />
          </div>
          <div style={{ width: '160px' }}>
            <Select<SortKey> id="article-sort" label={t('blog.sortBy')} value={sortKey} onChange={(v) => setSortKey(v)}
              options={(['updatedAt', 'createdAt', 'publishedAt', 'title', 'status', 'product'] as SortKey[]).map((key) => ({ value: key, label: t(`blog.sort.${key}`) }))} />
          </div>
          {productId && <Checkbox id="article-only-current" checked={onlyCurrent} label={t('blog.onlyCurrent')} onChange={(v) => { setOnlyCurrent(v); setPage(1); }} />}
        </form>
        <ErrorNotice error={list.error} />
        {list.data && list.data.items.length === 0 && <EmptyState>{t('blog.empty')}</EmptyState>}
        {list.data && list.data.items.length > 0 && (
          <Table head={[t('blog.articleTitle'), t('blog.product'), t('blog.state'), t('blog.updated'), '']}>
            {list.data.items.map((article) => (
              <tr key={article.id} data-testid="article-row">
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
                  <Button aria-haspopup="dialog" small variant="danger" onClick={() => setDeleting(article)}>{t('action.delete')}</Button>
                </td>
              </tr>
            ))}
          </Table>
        )}
        {list.data && <Pager page={list.data.page} pageSize={list.data.pageSize} total={list.data.total} onPage={setPage} />}
      </Card>
      {editing && (productId || editing !== 'new') && (
        <ArticleEditor article={editing === 'new' ? null : editing} productId={productId ?? 0} onClose={() => setEditing(null)}
          onSaved={() => {
            // Closes what is typed: the article was just saved.
            setEditing(null);
            showToast('success', t('blog.saved'));
            void list.reload();
          }} />
      )}
      {deleting && (
        <ConfirmDialog action="blog.delete" title={t('blog.deleteTitle')} message={t('blog.deleteBody', { title: deleting.title })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)} onConfirm={async () => {
            const index = list.data?.items.findIndex((item) => item.id === deleting.id) ?? 0;
            await api.blog.remove(deleting.id);
            await list.reload();
            focusRowAfterDelete('[data-testid="article-row"]', index, 'h1');
          }} />
      )}
    </>
  );
}
