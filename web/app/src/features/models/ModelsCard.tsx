// The model configurations: the list, the default of each type, edit and delete.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ModelView } from '../../api/types';
import { ModelDialog } from './ModelDialog';
import { t } from '../../i18n';
import { Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, Table } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

export function ModelsCard() {
  const models = useLoad(() => api.models.list(), []);
  const [editing, setEditing] = useState<ModelView | 'new' | null>(null);
  const [deleting, setDeleting] = useState<ModelView | null>(null);
  const [busy, run] = useBusy(showError);
  const makeDefault = (model: ModelView) => run(async () => {
    await api.models.setDefault(model.id);
    await models.reload();
  });
  return (
    <Card title={t('models.title')} testId="models" actions={<Button aria-haspopup="dialog" variant="primary" small onClick={() => setEditing('new')}>{t('models.create')}</Button>}>
      <ErrorNotice error={models.error} />
      {models.data && models.data.length === 0 && <EmptyState>{t('models.empty')}</EmptyState>}
      {models.data && models.data.length > 0 && (
        <Table head={[t('models.name'), t('models.model'), t('models.type'), t('models.apiKey'), '']}>
          {models.data.map((model) => (
            <tr data-testid="model-row">
              <td>
                {model.name} {model.isDefault && <Badge kind="success">{t('models.default')}</Badge>}
                {model.disabled && <> <Badge>{t('models.disabled')}</Badge></>}
                <div class="small muted">{model.provider}</div>
              </td>
              <td class="mono">{model.model}<div class="small muted">{model.baseUrl ?? '—'}</div></td>
              <td>{t(`models.type.${model.modelType}`)}</td>
              <td class="mono">{model.apiKeyConfigured ? model.apiKeyMasked ?? t('models.keyFromEnv') : t('models.noKey')}</td>
              <td class="actions">
                {!model.isDefault && <Button small disabled={busy || model.disabled} onClick={() => makeDefault(model)}>{t('models.setDefault')}</Button>}{' '}
                <Button aria-haspopup="dialog" small onClick={() => setEditing(model)}>{t('action.edit')}</Button>{' '}
                <Button aria-haspopup="dialog" small variant="danger" onClick={() => setDeleting(model)}>{t('action.delete')}</Button>
              </td>
            </tr>
          ))}
        </Table>
      )}
      {editing && (
        <ModelDialog model={editing === 'new' ? null : editing} onClose={() => setEditing(null)}
          onSaved={() => { setEditing(null); showToast('success', t('models.saved')); void models.reload(); }} />
      )}
      {deleting && (
        <ConfirmDialog title={t('models.deleteTitle')} message={t('models.deleteBody', { name: deleting.name })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)} onConfirm={async () => { await api.models.remove(deleting.id); await models.reload(); }} />
      )}
    </Card>
  );
}
