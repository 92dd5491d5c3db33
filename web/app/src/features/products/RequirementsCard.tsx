// A product's requirement material, searched and paged, each section opened in place.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../../api/client';
import { t } from '../../i18n';
import { Button, Card, EmptyState, ErrorNotice, Pager } from '../../ui/components';
import { useLoad } from '../../ui/useLoad';
import type { OmittedDocuments } from '../../api/types';
import { OmittedDocumentsNotice, omittedTitle } from '../extraction/OmittedDocumentsNotice';

// How many documents the material left out, the list a click away.
function LeftOut({ record }: { record: OmittedDocuments }) {
  if (record.count === 0 && record.countKnown) return null;
  const title = omittedTitle(record, 'extraction.omitted');
  return (
    <details data-testid="requirements-omitted" data-count={record.count}>
      <summary class="small">{title} · <span class="link">{t('overview.requirementsShowLeftOut')}</span></summary>
      <OmittedDocumentsNotice record={record} kind="material" testId="requirements-omitted-list" />
    </details>
  );
}

export function RequirementsCard({ productId }: { productId: number }) {
  const [keyword, setKeyword] = useState('');
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<number | null>(null);
  const list = useLoad(() => api.projects.requirements(productId, { page, pageSize: 20, keyword: search }), [productId, page, search]);
  // While the folder is still being read, ask again until the list is there.
  const reading = list.data?.reading;
  useEffect(() => {
    if (!reading) return undefined;
    const again = window.setTimeout(() => { void list.reload(); }, 1000);
    return () => window.clearTimeout(again);
  }, [list.data]);
  const ready = list.data && !reading ? list.data : undefined;
  return (
    <Card title={t('overview.requirements')} testId="requirements">
      <form class="row" onSubmit={(event) => { event.preventDefault(); setSearch(keyword); setPage(1); }}>
        <input class="input" style={{ maxWidth: '280px' }} type="search" value={keyword} placeholder={t('overview.requirementSearch')}
          aria-label={t('overview.requirementSearch')} onInput={(event) => setKeyword((event.target as HTMLInputElement).value)} />
        <Button type="submit">{t('action.search')}</Button>
      </form>
      {reading ? (
        <div class="notice small" role="status" data-testid="requirements-reading" data-documents={reading.documents}>
          {reading.listed
            ? t('overview.requirementsReadingProgress', { read: reading.documentsRead, documents: reading.documents, parsed: reading.documentsParsed })
            : t('overview.requirementsReading')}
        </div>
      ) : list.loading && (
        <div class="notice small" role="status" data-testid="requirements-reading">{t('overview.requirementsReading')}</div>
      )}
      <ErrorNotice error={list.error} />
      {ready && <LeftOut record={ready.omittedDocuments} />}
      {ready && ready.items.length === 0 && <EmptyState>{t('overview.noRequirements')}</EmptyState>}
      {ready && ready.items.length > 0 && (
        <ul class="stack" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {ready.items.map((item) => (
            <li>
              <button type="button" class="btn btn-ghost" style={{ justifyContent: 'flex-start', width: '100%' }}
                aria-expanded={open === item.id} onClick={() => setOpen(open === item.id ? null : item.id)}>
                <strong>{item.title}</strong>
                <span class="muted small mono">{item.sourcePath} · §{item.sectionIndex}</span>
              </button>
              {open === item.id && item.replacedSequences > 0 && (
                <div class="notice notice-warning small" data-testid="requirement-replaced">
                  {t('overview.requirementReplaced', { count: item.replacedSequences })}
                </div>
              )}
              {open === item.id && <pre class="notice small" style={{ whiteSpace: 'pre-wrap', margin: 0 }}>{item.body}</pre>}
            </li>
          ))}
        </ul>
      )}
      {ready && <Pager page={ready.page} pageSize={ready.pageSize} total={ready.total} onPage={setPage} />}
    </Card>
  );
}
