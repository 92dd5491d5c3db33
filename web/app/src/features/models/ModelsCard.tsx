// The model configurations: the list, the default of each type, edit and delete.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ModelView } from '../../api/types';
import { ModelDialog } from './ModelDialog';
import { t } from '../../i18n';
import { Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, focusRowAfterDelete, focusSoon, Table } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

// The server seeds one model under this Chinese name; the stored row keeps
// it, and the interface names it in its own language while it is unrenamed.
const SEEDED_NAME = '默认模型';
export function modelName(name: string): string {
  return name === SEEDED_NAME ? t('models.seededName') : name;
}

export function ModelsCard() {
  const models = useLoad(() => api.models.list(), []);
  const [editing, setEditing] = useState<ModelView | 'new' | null>(null);
  const [deleting, setDeleting] = useState<ModelView | null>(null);
  const [busy, run] = useBusy(showError);
  // Its own button goes with the action: the keyboard goes on from the row's Edit.
  const makeDefault = (model: ModelView) => run(async () => {
    await api.models.setDefault(model.id);
    await models.reload();
    focusSoon(`[data-testid="model-row"][data-model-id="${model.id}"] [data-edit]`);
  });
  return (
    <Card title={t('models.title')} testId="models" actions={<Button aria-haspopup="dialog" variant="primary" small onClick={() => setEditing('new')}>{t('models.create')}</Button>}>
      <ErrorNotice error={models.error} />
      {models.data && models.data.length === 0 && <EmptyState>{t('models.empty')}</EmptyState>}
      {models.data && models.data.length > 0 && (
        <Table head={[t('models.name'), t('models.model'), t('models.type'), t('models.apiKey'), '']}>
          {models.data.map((model) => (
            <tr data-testid="model-row" key={model.id} data-model-id={model.id}>
              <td>
                {modelName(model.name)} {model.isDefault && <Badge kind="success">{t('models.default')}</Badge>}
                {model.disabled && <> <Badge>{t('models.disabled')}</Badge></>}
                <div class="small muted">{model.provider}</div>
              </td>
              <td class="mono">{model.model}<div class="small muted">{model.baseUrl ?? '—'}</div></td>
              <td>{t(`models.type.${model.modelType}`)}</td>
              <td class="mono">{model.apiKeyConfigured ? model.apiKeyMasked ?? t('models.keyFromEnv') : t('models.noKey')}</td>
              <td class="actions">
                {!model.isDefault && <Button small disabled={busy || model.disabled} onClick={() => makeDefault(model)}>{t('models.setDefault')}</Button>}{' '}
                <Button aria-haspopup="dialog" small data-edit onClick={() => setEditing(model)}>{t('action.edit')}</Button>{' '}
                <Button aria-haspopup="dialog" small variant="danger" onClick={() => setDeleting(model)}>{t('action.delete')}</Button>
              </td>
            </tr>
          ))}
        </Table>
      )}
      {editing && (
        <ModelDialog model={editing === 'new' ? null : editing} onClose={() => setEditing(null)}
          onSaved={() => {
            // Closes what is typed: the dialog's own text was just saved.
            setEditing(null);
            showToast('success', t('models.saved'));
            void models.reload();
          }} />
      )}
      {deleting && (
        <ConfirmDialog action="model.delete" title={t('models.deleteTitle')} message={t('models.deleteBody', { name: modelName(deleting.name) })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)} onConfirm={async () => {
            const at = models.data?.findIndex((model) => model.id === deleting.id) ?? 0;
            await api.models.remove(deleting.id);
            await models.reload();
            // The row that took its place has the focus, else the one before it, else "New model".
            focusRowAfterDelete('[data-testid="model-row"]', at, '[data-testid="models"] .card-head button', '[data-edit]');
          }} />
      )}
    </Card>
  );
}
