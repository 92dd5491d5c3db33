// Notes on a product for writing its documentation, stored encrypted.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { RelatedInfoView } from '../../api/types';
import { saveBase } from '../../api/saveBase';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, TextArea } from '../../ui/components';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';
import { useUnsavedEdits } from '../../ui/unsaved';

const infoOf = (view: RelatedInfoView | null | undefined) => ({ info: view ? view.info : null });

export function RelatedInfoCard({ productId }: { productId: number }) {
  const loaded = useLoad(() => api.products.relatedInfo(productId), [productId]);
  const [text, setText] = useState<string | null>(null);
  const value = text ?? loaded.data?.info ?? '';
  const edits = useUnsavedEdits(text !== null && text !== (loaded.data?.info ?? ''), t('leave.field', { label: t('overview.relatedInfo') }));
  const saved = useSaveConflict(() => api.products.relatedInfo(productId));
  const [busy, run] = useBusy((failure) => { if (!saved.caught(failure)) showError(failure); });
  // The save of what is on screen, based on `from` (the view it was loaded as).
  const store = async (from: RelatedInfoView | null | undefined) => {
    const base = saveBase(from?.updatedAt, infoOf(from), { info: value });
    const answer = await api.products.saveRelatedInfo(productId, value, base);
    saved.clear();
    loaded.setData(answer);
    // The field shows what is stored, unless typed into since the save went.
    setText((now) => (now === null || now === value ? null : now));
    showToast('success', t('overview.saved'));
  };
  const save = () => run(() => store(loaded.data));
  return (
    <Card testId="related-info-card" title={t('overview.relatedInfo')} actions={<Button variant="primary" disabled={busy} onClick={save}>{t('action.save')}</Button>}>
      <ErrorNotice error={loaded.error} />
      <p class="muted small">{t('overview.relatedInfoHint')}</p>
      <div ref={edits}><TextArea id="related-info" label={t('overview.relatedInfo')} rows={5} value={value} onInput={setText} /></div>
      {saved.conflict && (
        <SaveConflict what={t('overview.relatedInfo')} testId="related-info-conflict"
          storedText={saved.stored === undefined ? null : saved.stored?.info ?? ''}
          onShow={saved.fetchStored}
          onKeepMine={() => run(async () => store(await saved.fetchStored()))}
          onTakeStored={async () => {
            const stored = await saved.fetchStored();
            loaded.setData(stored);
            // Replaces what is typed: the writer chose the saved version, asked first.
            setText(stored ? stored.info : '');
            saved.clear();
          }} />
      )}
    </Card>
  );
}
