// The product's releases, and the rollback to one of them.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ReleaseView } from '../../api/publishing';
import { PublishJob, StatusBadge, usePublishJob } from './PublishStatus';
import { t } from '../../i18n';
import { Button, Card, ConfirmDialog, EmptyState, ErrorNotice, formatTime, Table } from '../../ui/components';
import { useLoad } from '../../ui/useLoad';

export function ReleasesCard({ productId, version }: { productId: number; version: number }) {
  const releases = useLoad(() => api.publishing.releases(productId), [productId, version]);
  const [target, setTarget] = useState<ReleaseView | null>(null);
  const { job, update } = usePublishJob(productId);
  const rollback = async (release: ReleaseView) => {
    const [, started] = await api.publishing.rollback(release.id);
    update(() => started);
    await releases.reload();
  };
  return (
    <Card title={t('publishing.releases')} testId="releases" actions={<Button small onClick={() => void releases.reload()}>{t('action.refresh')}</Button>}>
      <ErrorNotice error={releases.error} />
      {job && <PublishJob job={job} />}
      {releases.data && releases.data.length === 0 && <EmptyState>{t('publishing.noReleases')}</EmptyState>}
      {releases.data && releases.data.length > 0 && (
        <Table head={['#', t('publishing.status'), t('publishing.created'), t('publishing.activated'), '']}>
          {releases.data.map((release) => (
            <tr key={release.id} data-testid={`release-${release.id}`}>
              <td>{release.id}</td>
              <td><StatusBadge status={release.status} /></td>
              <td>{formatTime(release.createdAt)}</td>
              <td>{formatTime(release.activatedAt)}</td>
              <td><Button aria-haspopup="dialog" small onClick={() => setTarget(release)}>{t('publishing.rollback')}</Button></td>
            </tr>
          ))}
        </Table>
      )}
      {target && (
        <ConfirmDialog action="publishing.rollback"
          title={t('publishing.rollbackTitle')}
          message={t('publishing.rollbackBody', { id: target.id })}
          confirmLabel={t('publishing.rollback')}
          onConfirm={() => rollback(target)}
          onClose={() => setTarget(null)}
        />
      )}
    </Card>
  );
}
