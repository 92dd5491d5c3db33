// A new product from its fields.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ProductView } from '../../api/types';
import { emptyDraft, inputFromDraft, ProductFields } from './productForm';
import { t } from '../../i18n';
import { Button, Modal, FormFoot } from '../../ui/components';
import { useBusy } from '../../ui/useBusy';

export function CreateProductDialog(props: { onClose: () => void; onCreated: (product: ProductView) => void }) {
  const [draft, setDraft] = useState(emptyDraft);
  const [busy, run, error] = useBusy();
  const submit = (event: Event) => {
    event.preventDefault();
    return run(async () => props.onCreated(await api.products.create(inputFromDraft(draft))));
  };
  return (
    <Modal title={t('projects.create')} onClose={props.onClose} wide>
      <form class="stack" onSubmit={submit} data-testid="create-product-form">
        <ProductFields draft={draft} onChange={setDraft} error={error} />
        <FormFoot error={error} onCancel={props.onClose}>
          <Button type="submit" variant="primary" disabled={busy}>{t('action.create')}</Button>
        </FormFoot>
      </form>
    </Modal>
  );
}
