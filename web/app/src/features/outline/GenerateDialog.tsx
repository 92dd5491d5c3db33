// Asks for the notes of an outline generation, of the whole outline or of one node.
import { useState } from 'preact/hooks';
import { t } from '../../i18n';
import { Button, CancelButton, Field, Modal, TextArea } from '../../ui/components';

export function GenerateDialog(props: { scopeTitle: string | null; onClose: () => void; onStart: (notes: string) => void }) {
  const [notes, setNotes] = useState('');
  return (
    <Modal title={props.scopeTitle ? t('outline.adjustTitle', { title: props.scopeTitle }) : t('outline.generate')} onClose={props.onClose}
      footer={<><CancelButton onCancel={props.onClose} /><Button variant="primary" onClick={() => props.onStart(notes)}>{t('outline.start')}</Button></>}>
      <p class="muted">{t('outline.generateHint')}</p>
      <Field label={t('outline.notes')} id="generate-notes">
        <TextArea id="generate-notes" rows={4} value={notes} onInput={setNotes} />
      </Field>
    </Modal>
  );
}
