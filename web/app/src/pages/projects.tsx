// The product list: paging, sorting, the project-type filter, creation,
// opening a local folder, the demo project and deletion.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ProductSortKey, ProductView, SortDirection } from '../api/types';
import { CreateProductDialog } from '../features/products/CreateProductDialog';
import { OpenFolderDialog } from '../features/products/OpenFolderDialog';
import { SortHeader } from '../features/products/SortHeader';
import { languageLabel, PROJECT_TYPES, projectTypeLabel } from '../features/products/productForm';
import { t } from '../i18n';
import { pageHref, rememberProduct } from '../shell/navigation';
import type { PageProps } from '../shell/pageProps';
import {
  Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, focusRowAfterDelete, formatTime, Pager, ProgressBar, Select,
} from '../ui/components';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';
import { leavePage } from '../ui/unsaved';

export const titleKey = 'projects.title';

const PAGE_SIZE = 20;

export default function ProjectsPage({ productId }: PageProps) {
  const [page, setPage] = useState(1);
  const [keyword, setKeyword] = useState('');
  const [search, setSearch] = useState('');
  const [projectType, setProjectType] = useState('');
  const [sort, setSort] = useState<[ProductSortKey, SortDirection]>(['name', 'asc']);
  const [dialog, setDialog] = useState<'create' | 'open' | null>(null);
  const [deleting, setDeleting] = useState<ProductView | null>(null);
  const [demoBusy, runDemo] = useBusy(showError);
  const list = useLoad(
    () => api.products.page({ page, pageSize: PAGE_SIZE, keyword: search, projectType, sortKey: sort[0], sortDirection: sort[1] }),
    [page, search, projectType, sort[0], sort[1]],
  );
  const onSort = (key: ProductSortKey) => {
    setSort(([current, direction]) => [key, current === key && direction === 'asc' ? 'desc' : 'asc']);
    setPage(1);
  };
  const createDemo = () => runDemo(async () => {
    const demo = await api.projects.createDemo('zh-CN');
    showToast('success', t('projects.demoReady', { name: demo.name }));
    rememberProduct(demo.id);
    leavePage(pageHref('project-overview', demo.id));
  });
  const data = list.data;
  return (
    <>
      <div class="page-head">
        <h1>{t('projects.title')}</h1>
        <span class="spacer" />
        <Button onClick={createDemo} disabled={demoBusy}>{t('projects.demo')}</Button>
        <Button aria-haspopup="dialog" onClick={() => setDialog('open')}>{t('projects.openFolder')}</Button>
        <Button aria-haspopup="dialog" variant="primary" onClick={() => setDialog('create')}>{t('projects.create')}</Button>
      </div>
      {demoBusy && <Card><div class="stack"><span>{t('projects.demoRunning')}</span><ProgressBar label={t('projects.demoRunning')} /></div></Card>}
      <Card testId="product-list">
        <form class="row" onSubmit={(event) => { event.preventDefault(); setSearch(keyword); setPage(1); }}>
          <input class="input" style={{ maxWidth: '280px' }} type="search" name="keyword" value={keyword}
            placeholder={t('projects.searchPlaceholder')} aria-label={t('projects.searchPlaceholder')}
            onInput={(event) => setKeyword((event.target as HTMLInputElement).value)} />
          <Button type="submit">{t('action.search')}</Button>
          <span style={{ flex: 1 }} />
          <span class="muted small">{t('projects.typeFilter')}</span>
          <div style={{ width: '160px' }}>
            <Select id="type-filter" label={t('projects.typeFilter')} value={projectType} onChange={(value) => { setProjectType(value); setPage(1); }}
              options={[{ value: '', label: t('projects.allTypes') }, ...PROJECT_TYPES.map((type) => ({ value: type, label: projectTypeLabel(type) }))]} />
          </div>
        </form>
        <ErrorNotice error={list.error} />
        {data && data.items.length === 0 && (
          <EmptyState>
            <span>{search || projectType ? t('projects.noMatch') : t('projects.empty')}</span>
            {!search && !projectType && <Button aria-haspopup="dialog" variant="primary" onClick={() => setDialog('create')}>{t('projects.create')}</Button>}
          </EmptyState>
        )}
        {data && data.items.length > 0 && (
          <div class="table-wrap">
            <table class="table">
              <thead>
                <tr>
                  <SortHeader label={t('product.name')} sortKey="name" sort={sort} onSort={onSort} />
                  <SortHeader label={t('product.title')} sortKey="title" sort={sort} onSort={onSort} />
                  <SortHeader label={t('product.projectType')} sortKey="projectType" sort={sort} onSort={onSort} />
                  <SortHeader label={t('product.environment')} sortKey="environment" sort={sort} onSort={onSort} />
                  <SortHeader label={t('product.documentLanguage')} sortKey="documentLanguage" sort={sort} onSort={onSort} />
                  <SortHeader label={t('product.rootPath')} sortKey="rootPath" sort={sort} onSort={onSort} />
                  <th>{t('product.createdAt')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {data.items.map((product) => (
                  <tr key={product.id} data-testid="product-row" data-product-id={product.id}>
                    <td>
                      <a href={pageHref('project-overview', product.id)}>{product.name}</a>
                      {product.isDefault && <> <Badge kind="info">{t('projects.default')}</Badge></>}
                      {product.id === productId && <> <Badge kind="success">{t('projects.current')}</Badge></>}
                    </td>
                    <td>{product.title}</td>
                    <td>{projectTypeLabel(product.projectType)}</td>
                    <td>{t(`environment.${product.environment}`)}</td>
                    <td>{languageLabel(product.documentLanguage)}</td>
                    <td class="mono">{product.rootPath ?? '—'}</td>
                    <td class="small">{formatTime(product.createdAt)}</td>
                    <td class="actions">
                      <a class="btn btn-small" href={pageHref('document-preparation', product.id)}>{t('nav.documentPreparation')}</a>{' '}
                      <Button aria-haspopup="dialog" small variant="danger" onClick={() => setDeleting(product)}>{t('action.delete')}</Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {data && <Pager page={data.page} pageSize={data.pageSize} total={data.total} onPage={setPage} />}
      </Card>
      {dialog === 'create' && (
        <CreateProductDialog
          onClose={() => setDialog(null)}
          onCreated={(product) => {
            // The new product becomes the current one: the page opens again with it chosen.
            // Closes what is typed: the dialog's text made the product.
            setDialog(null);
            rememberProduct(product.id);
            leavePage(pageHref('projects', product.id));
          }}
        />
      )}
      {dialog === 'open' && <OpenFolderDialog onClose={() => setDialog(null)} />}
      {deleting && (
        <ConfirmDialog action="product.delete"
          title={t('projects.deleteTitle')}
          message={t('projects.deleteBody', { name: deleting.name })}
          confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)}
          onConfirm={async () => {
            await api.products.remove(deleting.id);
            if (deleting.id === productId) rememberProduct(null);
            showToast('success', t('projects.deleted', { name: deleting.name }));
            const index = data?.items.findIndex((item) => item.id === deleting.id) ?? 0;
            await list.reload();
            focusRowAfterDelete('[data-testid="product-row"]', index, '[data-testid="products-heading"], h1');
          }}
        />
      )}
    </>
  );
}
