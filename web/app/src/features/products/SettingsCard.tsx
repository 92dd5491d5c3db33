// A product's settings, with the fields fixed at creation read-only.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ProductView } from '../../api/types';
import { draftFromProduct, inputFromDraft, ProductFields, shownValue } from './productForm';
import type { ProductDraft } from './productForm';
import { keepMine, mergeStored, saveBase } from '../../api/saveBase';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, unplacedError } from '../../ui/components';
import { showToast } from '../../ui/toasts';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';
import { useBusy } from '../../ui/useBusy';
import { useUnsavedEdits } from '../../ui/unsaved';

// The fields the settings change, in the shape a save sends them.
const EDITABLE = ['title', 'accessUrl', 'environment', 'documentTemplate', 'languageAlternateUrl', 'hasWebsite'] as const;
const editable = (input: Record<string, unknown>) => Object.fromEntries(EDITABLE.map((key) => [key, input[key]]));

export function SettingsCard({ product, onSaved }: { product: ProductView; onSaved: (p: ProductView) => void }) {
  const [draft, setDraft] = useState(() => draftFromProduct(product));
  // The product the fields on screen were taken from: what a save is based on.
  const [loadedFrom, setLoadedFrom] = useState(product);
  const saved = useSaveConflict(() => api.products.get(product.id));
  const [busy, run, error] = useBusy((failure) => { saved.caught(failure); });
  // Based on `from` (the product the fields were taken from); over `stored`
  // ("keep mine"), only what the writer changed since.
  const store = (from: ProductView, stored?: ProductView) => run(async () => {
    const input = inputFromDraft(draft);
    const loaded = editable({ ...inputFromDraft(draftFromProduct(from)) });
    const over = stored ? keepMine(stored.updatedAt, loaded, editable({ ...input }),
      editable({ ...inputFromDraft(draftFromProduct(stored)) }), editable({ ...stored })) : null;
    const base = over ? over.base : saveBase(from.updatedAt, loaded, editable({ ...input }), editable({ ...from }));
    const answer = await api.products.update(product.id, { ...input, ...(over?.values ?? {}), ...base });
    saved.clear();
    setLoadedFrom(answer);
    // The fields show what is stored, but for what was typed since the save went.
    const sent = draft;
    setDraft((now) => mergeStored({ ...sent }, { ...now }, { ...draftFromProduct(answer) }).values as unknown as ProductDraft);
    onSaved(answer);
    showToast('success', t('overview.saved'));
  });
  const edits = useUnsavedEdits(JSON.stringify(draft) !== JSON.stringify(draftFromProduct(loadedFrom)),
    t('leave.field', { label: t('overview.settings') }));
  const save = (event: Event) => {
    event.preventDefault();
    return store(loadedFrom);
  };
  return (
    <Card title={t('overview.settings')} testId="product-settings">
      <form class="stack" onSubmit={save} ref={edits}>
        <ProductFields draft={draft} onChange={setDraft} error={saved.conflict ? null : error} existing />
        {saved.conflict && (
          <SaveConflict what={t('overview.settings')} testId="settings-conflict"
            storedText={saved.stored === undefined ? null
              : EDITABLE.map((key) => t('text.labelled', { label: t(`product.${key}`), value: shownValue(key, (saved.stored as unknown as Record<string, unknown>)[key]) })).join('\n')}
            onShow={saved.fetchStored}
            onKeepMine={async () => store(loadedFrom, await saved.fetchStored())}
            onTakeStored={async () => {
              const stored = await saved.fetchStored();
              // Replaces what is typed: the writer chose the saved version, asked first.
              setDraft(draftFromProduct(stored));
              setLoadedFrom(stored);
              saved.clear();
            }} />
        )}
        <ErrorNotice error={saved.conflict ? null : unplacedError(error)} />
        <div class="row"><Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button></div>
      </form>
    </Card>
  );
}
