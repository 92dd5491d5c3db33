// A new module at the outline's top level; a refused title is said beside its field.
import { useState } from 'preact/hooks';
import { clearSent } from '../../ui/unsaved';
import { ApiError } from '../../api/client';
import { t } from '../../i18n';
import { Button, Field, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';

export function AddModuleForm({ onAdd }: { onAdd: (title: string) => Promise<void> }) {
  const [title, setTitle] = useState('');
  const [error, setError] = useState<unknown>(null);
  const add = async (event: Event) => {
    event.preventDefault();
    setError(null);
    try {
      const sent = title;
      await onAdd(sent);
      // A title typed while the node was added stays.
      setTitle(clearSent(sent));
    } catch (failure) {
      setError(failure);
    }
  };
  return (
    <form class="row" onSubmit={add} data-testid="add-module">
      <div style={{ flex: 1 }}>
        <Field label={t('outline.addModule')} id="module-title" error={error instanceof ApiError ? errorText(error) : undefined}>
          <TextInput id="module-title" value={title} invalid={!!error} onInput={(value) => { setTitle(value); setError(null); }} />
        </Field>
      </div>
      <Button type="submit" disabled={!title.trim()}>{t('action.add')}</Button>
    </form>
  );
}
