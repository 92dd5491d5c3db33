// A product's settings, with the fields fixed at creation read-only.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ProductView } from '../../api/types';
import { draftFromProduct, inputFromDraft, ProductFields } from './productForm';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, unplacedError } from '../../ui/components';
import { showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useUnsavedEdits } from '../../ui/unsaved';

export function SettingsCard({ product, onSaved }: { product: ProductView; onSaved: (p: ProductView) => void }) {
  const [draft, setDraft] = useState(() => draftFromProduct(product));
  const [busy, run, error] = useBusy();
  const edits = useUnsavedEdits(JSON.stringify(draft) !== JSON.stringify(draftFromProduct(product)),
    t('leave.field', { label: t('overview.settings') }));
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      const saved = await api.products.update(product.id, inputFromDraft(draft));
      setDraft(draftFromProduct(saved));
      onSaved(saved);
      showToast('success', t('overview.saved'));
    });
  };
  return (
    <Card title={t('overview.settings')} testId="product-settings">
      <form class="stack" onSubmit={save} ref={edits}>
        <ProductFields draft={draft} onChange={setDraft} error={error} existing />
        <ErrorNotice error={unplacedError(error)} />
        <div class="row"><Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button></div>
      </form>
    </Card>
  );
}
