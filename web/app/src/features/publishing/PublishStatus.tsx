// The states the platform reports, as badges, and the publish job a card follows.
import type { PublishJobView } from '../../api/publishing';
import { t, termFor } from '../../i18n';
import { Badge } from '../../ui/components';
import { useJob } from '../../ui/useJob';

type BadgeKind = 'success' | 'warning' | 'danger' | 'info';

function statusKind(status: string): BadgeKind {
  if (['succeeded', 'ready', 'active', 'activated', 'live'].includes(status)) return 'success';
  if (['failed', 'error', 'cancelled'].includes(status)) return 'danger';
  return 'warning';
}

export function StatusBadge({ status }: { status: string }) {
  return <Badge kind={statusKind(status)}>{termFor('publishing.state', status)}</Badge>;
}

// The publish job a card started, kept current by its realtime updates;
// events of other jobs leave it alone.
export function usePublishJob(productId: number, onFailure?: (failure: unknown) => void) {
  return useJob<PublishJobView>(productId, {
    event: 'publish-job.updated',
    pick: (event) => event.job as PublishJobView | undefined,
    follow: 'shown',
    onFailure,
  });
}

export function PublishJob({ job }: { job: PublishJobView }) {
  return (
    <div class="row" data-testid="publish-job" data-status={job.status}>
      <span>{t('publishing.job', { id: job.id })}</span>
      <StatusBadge status={job.status} />
      <span class="muted small">{termFor('publishing.stage', job.stage)}</span>
      {job.errorMessage && <span class="error">{job.errorMessage}</span>}
    </div>
  );
}
