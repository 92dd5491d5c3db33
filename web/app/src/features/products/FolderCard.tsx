// A product's project folder, and a new scan of it.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ProductView, ProjectInspection } from '../../api/types';
import { InspectionSummary } from './productForm';
import { t } from '../../i18n';
import { Button, Card, ProgressBar } from '../../ui/components';
import { showError } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';

export function FolderCard({ product, onSynced }: { product: ProductView; onSynced: (p: ProductView) => void }) {
  const [inspection, setInspection] = useState<ProjectInspection | null>(null);
  const [busy, run] = useBusy(showError);
  const sync = () => run(async () => {
    const answer = await api.projects.sync(product.id);
    setInspection(answer.inspection);
    onSynced(answer.project);
  });
  return (
    <Card title={t('overview.folder')} actions={<Button disabled={busy || !product.rootPath} onClick={sync}>{t('overview.sync')}</Button>}>
      {product.rootPath ? <div class="mono">{product.rootPath}</div> : <div class="muted">{t('overview.noFolder')}</div>}
      {busy && <ProgressBar label={t('overview.sync')} />}
      {inspection && <InspectionSummary inspection={inspection} />}
    </Card>
  );
}
