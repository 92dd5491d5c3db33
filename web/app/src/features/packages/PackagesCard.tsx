// The install packages of a mobile product: upload with progress, the one in
// use, and deletion.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { PackageView, ProductView } from '../../api/types';
import { t } from '../../i18n';
import {
  Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, Field, fieldError, FilePicker, formatBytes, formatTime,
  focusRowAfterDelete, focusSoon, ProgressBar, Table,
} from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

const PACKAGE_EXTENSIONS: Record<string, string> = { android: '.apk', ios: '.ipa,.zip', harmony: '.hap' };

export function PackagesCard({ product }: { product: ProductView }) {
  const list = useLoad(() => api.packages.list(product.id), [product.id]);
  const [uploading, runUpload, uploadError] = useBusy();
  const [progress, setProgress] = useState<number | null>(null);
  const [, run] = useBusy(showError);
  const [deleting, setDeleting] = useState<PackageView | null>(null);
  const mobile = product.projectType !== 'web';
  const upload = (file: File) => runUpload(async () => {
    setProgress(0);
    await api.packages.upload(product.id, file, ({ loaded, total }) => setProgress(total > 0 ? Math.floor((loaded * 100) / total) : null));
    showToast('success', t('packages.uploaded', { name: file.name }));
    await list.reload();
  });
  const select = (pkg: PackageView) => run(async () => {
    await api.packages.select(product.id, pkg.id);
    await list.reload();
    // Its own button goes with the choice: the keyboard stays in its row.
    focusSoon(`[data-testid="package-row"][data-package-id="${pkg.id}"] button`);
  });
  return (
    <Card title={t('packages.title')} testId="packages">
      {!mobile && <div class="muted">{t('packages.webOnly')}</div>}
      {mobile && (
        <div class="stack">
          <Field label={t('packages.upload')} id="package-file" hint={t('packages.uploadHint', { ext: PACKAGE_EXTENSIONS[product.projectType] ?? '' })}
            error={fieldError(uploadError, 'file')}>
            <FilePicker id="package-file" label={t('file.choose')} accept={PACKAGE_EXTENSIONS[product.projectType]} disabled={uploading}
              onFile={(file) => void upload(file)} />
          </Field>
          {uploading && <ProgressBar percent={progress} label={t('packages.uploading')} />}
          {!fieldError(uploadError, 'file') && <ErrorNotice error={uploadError} />}
        </div>
      )}
      <ErrorNotice error={list.error} />
      {list.data && list.data.items.length === 0 && <EmptyState>{t('packages.empty')}</EmptyState>}
      {list.data && list.data.items.length > 0 && (
        <Table head={[t('packages.file'), t('packages.appId'), t('packages.size'), t('packages.created'), '']}>
          {list.data.items.map((pkg) => (
            <tr data-testid="package-row" key={pkg.id} data-package-id={pkg.id}>
              <td>
                {pkg.originalFileName} {pkg.lastSelected && <Badge kind="success">{t('packages.selected')}</Badge>}
                <div class="small muted mono">{pkg.sha256.slice(0, 16)}…</div>
              </td>
              <td class="mono">{pkg.appId ?? '—'}</td>
              <td>{formatBytes(pkg.sizeBytes)}</td>
              <td class="small">{formatTime(pkg.createdAt)}</td>
              <td class="actions">
                {!pkg.lastSelected && <Button small onClick={() => select(pkg)}>{t('packages.select')}</Button>}{' '}
                <Button aria-haspopup="dialog" small variant="danger" onClick={() => setDeleting(pkg)}>{t('action.delete')}</Button>
              </td>
            </tr>
          ))}
        </Table>
      )}
      {deleting && (
        <ConfirmDialog action="package.delete" title={t('packages.deleteTitle')} message={t('packages.deleteBody', { name: deleting.originalFileName })}
          confirmLabel={t('action.delete')} onClose={() => setDeleting(null)}
          onConfirm={async () => {
            const at = list.data?.items.findIndex((pkg) => pkg.id === deleting.id) ?? 0;
            await api.packages.remove(product.id, deleting.id);
            await list.reload();
            focusRowAfterDelete('[data-testid="package-row"]', at, '[data-testid="packages"] input, [data-testid="packages"] button');
          }} />
      )}
    </Card>
  );
}
