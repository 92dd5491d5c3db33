// A local project folder, inspected, then opened as its product (made when
// none exists yet).
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ProjectInspection } from '../../api/types';
import { InspectionSummary, pickFolder } from './productForm';
import { t } from '../../i18n';
import { pageHref, rememberProduct } from '../../shell/navigation';
import { Button, CancelButton, ErrorNotice, Field, fieldError, Modal, TextInput } from '../../ui/components';
import { useBusy } from '../../ui/useBusy';
import { leavePage } from '../../ui/unsaved';

export function OpenFolderDialog(props: { onClose: () => void }) {
  const [path, setPath] = useState('');
  const [inspection, setInspection] = useState<ProjectInspection | null>(null);
  const [busy, run, error] = useBusy();
  const inspect = () => run(async () => setInspection(await api.projects.inspect(path)));
  const open = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      const answer = await api.projects.open(path);
      rememberProduct(answer.project.id);
      // The path typed here is used: nothing is left to ask about.
      leavePage(pageHref('project-overview', answer.project.id));
    });
  };
  const pathError = fieldError(error, 'rootPath', 'path');
  return (
    <Modal title={t('projects.openFolder')} onClose={props.onClose}>
      <form class="stack" onSubmit={open} data-testid="open-folder-form">
        <p class="muted">{t('projects.openFolderHint')}</p>
        <Field label={t('projects.folderPath')} id="folder-path" error={pathError}>
          <div class="row" style={{ flexWrap: 'nowrap' }}>
            <TextInput id="folder-path" value={path} invalid={!!pathError} placeholder="/home/me/my-app"
              onInput={(value) => { setPath(value); setInspection(null); }} />
            <Button onClick={async () => { const chosen = await pickFolder(); if (chosen) { /* Replaces what is typed: the writer chose this folder. */ setPath(chosen); setInspection(null); } }}>
              {t('action.chooseFolder')}
            </Button>
          </div>
        </Field>
        {!pathError && <ErrorNotice error={error} />}
        {inspection && <InspectionSummary inspection={inspection} />}
        <div class="row" style={{ justifyContent: 'flex-end' }}>
          <CancelButton onCancel={props.onClose} />
          <Button disabled={busy || !path.trim()} onClick={inspect}>{t('projects.inspect')}</Button>
          <Button type="submit" variant="primary" disabled={busy || !path.trim()}>{t('projects.open')}</Button>
        </div>
      </form>
    </Modal>
  );
}
