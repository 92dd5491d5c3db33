// Notes on a product for writing its documentation, stored encrypted.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, TextArea } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';
import { useUnsavedEdits } from '../../ui/unsaved';

export function RelatedInfoCard({ productId }: { productId: number }) {
  const loaded = useLoad(() => api.products.relatedInfo(productId), [productId]);
  const [text, setText] = useState<string | null>(null);
  const value = text ?? loaded.data?.info ?? '';
  const edits = useUnsavedEdits(text !== null && text !== (loaded.data?.info ?? ''), t('leave.field', { label: t('overview.relatedInfo') }));
  const [busy, run] = useBusy(showError);
  const save = () => run(async () => {
    const saved = await api.products.saveRelatedInfo(productId, value);
    loaded.setData(saved);
    setText(null);
    showToast('success', t('overview.saved'));
  });
  return (
    <Card title={t('overview.relatedInfo')} actions={<Button variant="primary" disabled={busy} onClick={save}>{t('action.save')}</Button>}>
      <ErrorNotice error={loaded.error} />
      <p class="muted small">{t('overview.relatedInfoHint')}</p>
      <div ref={edits}><TextArea id="related-info" label={t('overview.relatedInfo')} rows={5} value={value} onInput={setText} /></div>
    </Card>
  );
}
