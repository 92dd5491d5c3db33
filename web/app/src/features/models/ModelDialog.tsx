// The form of one model configuration, new or existing: its fields, the
// connection test, and the save with each refusal beside its field.
import { useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import type { ModelInput, ModelView } from '../../api/types';
import { keepMine, saveBase } from '../../api/saveBase';
import { t } from '../../i18n';
import { Button, Checkbox, Field, Modal, Select, TextArea, TextInput, useFieldErrors, FormFoot } from '../../ui/components';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';
import { useBusy } from '../../ui/useBusy';

interface ModelDraft {
  name: string;
  provider: string;
  model: string;
  baseUrl: string;
  apiKey: string;
  apiKeyEnv: string;
  requestOptions: string;
  modelType: string;
  useMultimodal: boolean;
  queryInstruction: string;
  disabled: boolean;
  isDefault: boolean;
}

function draftOf(model: ModelView | null): ModelDraft {
  return {
    name: model?.name ?? '',
    provider: model?.provider ?? 'openai-compatible',
    model: model?.model ?? '',
    baseUrl: model?.baseUrl ?? '',
    apiKey: '',
    apiKeyEnv: model?.apiKeyEnv ?? '',
    requestOptions: JSON.stringify(model?.requestOptions ?? {}, null, 2),
    modelType: model?.modelType ?? 'multimodal',
    useMultimodal: model?.useMultimodal ?? true,
    queryInstruction: model?.queryInstruction ?? '',
    disabled: model?.disabled ?? false,
    isDefault: model?.isDefault ?? false,
  };
}

function parseOptions(text: string): unknown {
  if (text.trim() === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(0, 'ui.requestOptionsNotJson', t('error.ui.requestOptionsNotJson'), 'requestOptions');
  }
}

function inputOf(draft: ModelDraft): ModelInput {
  const optional = (text: string) => (text.trim() === '' ? null : text);
  return {
    name: draft.name,
    provider: draft.provider,
    model: draft.model,
    baseUrl: optional(draft.baseUrl),
    apiKey: optional(draft.apiKey),
    apiKeyEnv: optional(draft.apiKeyEnv),
    requestOptions: parseOptions(draft.requestOptions),
    modelType: draft.modelType,
    useMultimodal: draft.useMultimodal,
    queryInstruction: optional(draft.queryInstruction),
    disabled: draft.disabled,
    isDefault: draft.isDefault,
  };
}

export function ModelDialog(props: { model: ModelView | null; onClose: () => void; onSaved: () => void }) {
  const [draft, setDraft] = useState(() => draftOf(props.model));
  const [testResult, setTestResult] = useState<string | null>(null);
  // The configuration the fields were taken from: what a save is based on.
  const [loadedFrom, setLoadedFrom] = useState(props.model);
  const id = props.model?.id ?? null;
  const saved = useSaveConflict(async () => {
    const stored = (await api.models.list()).find((model) => model.id === id);
    if (!stored) throw new ApiError(404, 'model.notFound', 'The model does not exist');
    return stored;
  });
  const [busy, run, error] = useBusy((failure) => { saved.caught(failure); });
  const { err, changed } = useFieldErrors(saved.conflict ? null : error);
  const set = <K extends keyof ModelDraft>(key: K, value: ModelDraft[K]) => {
    changed(key);
    setDraft({ ...draft, [key]: value });
  };
  // An existing configuration's save, based on `from` (the view it was
  // loaded as); over `stored` ("keep mine"), only what the writer changed since.
  const update = async (from: ModelView, stored?: ModelView) => {
    const input = inputOf(draft);
    const loaded = inputOf(draftOf(from));
    const { apiKey: _typedKey, ...fields } = input;
    const { apiKey: _noKey, ...loadedFields } = loaded;
    if (stored) {
      const { apiKey: _none, ...storedFields } = inputOf(draftOf(stored));
      const over = keepMine(stored.updatedAt, { ...loadedFields }, { ...fields }, { ...storedFields }, { ...stored });
      await api.models.update(from.id, { ...input, ...over.values, ...over.base });
      return;
    }
    const base = saveBase(from.updatedAt, { ...loadedFields }, { ...fields }, { ...from });
    await api.models.update(from.id, { ...input, ...base });
  };
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      if (loadedFrom) await update(loadedFrom);
      else await api.models.create(inputOf(draft));
      props.onSaved();
    });
  };
  const test = () =>
    run(async () => {
      setTestResult(null);
      const input = inputOf(draft);
      const result = await api.models.test({
        provider: input.provider, baseUrl: input.baseUrl ?? '', model: input.model,
        requestOptions: input.requestOptions, apiKey: input.apiKey, apiKeyEnv: input.apiKeyEnv,
      });
      setTestResult(t('models.testOk', { ms: result.latencyMs }));
    });
  return (
    <Modal title={props.model ? t('models.edit') : t('models.create')} onClose={props.onClose} wide>
      <form class="stack" onSubmit={save} data-testid="model-form">
        <div class="grid-2">
          <Field label={t('models.name')} id="model-name" error={err('name')}>
            <TextInput id="model-name" value={draft.name} invalid={!!err('name')} onInput={(v) => set('name', v)} />
          </Field>
          <Field label={t('models.provider')} id="model-provider" error={err('provider')}>
            <TextInput id="model-provider" value={draft.provider} invalid={!!err('provider')} onInput={(v) => set('provider', v)} />
          </Field>
          <Field label={t('models.model')} id="model-model" error={err('model')}>
            <TextInput id="model-model" value={draft.model} invalid={!!err('model')} onInput={(v) => set('model', v)} />
          </Field>
          <Field label={t('models.baseUrl')} id="model-baseUrl" error={err('baseUrl')}>
            <TextInput id="model-baseUrl" value={draft.baseUrl} placeholder="https://" invalid={!!err('baseUrl')} onInput={(v) => set('baseUrl', v)} />
          </Field>
          <Field label={t('models.apiKey')} id="model-apiKey" error={err('apiKey')}
            hint={props.model?.apiKeyMasked ? t('models.apiKeyKept', { mask: props.model.apiKeyMasked }) : t('models.apiKeyHint')}>
            <TextInput id="model-apiKey" type="password" value={draft.apiKey} onInput={(v) => set('apiKey', v)} />
          </Field>
          <Field label={t('models.apiKeyEnv')} id="model-apiKeyEnv" error={err('apiKeyEnv')}>
            <TextInput id="model-apiKeyEnv" value={draft.apiKeyEnv} placeholder="OPENAI_API_KEY" onInput={(v) => set('apiKeyEnv', v)} />
          </Field>
          <Field label={t('models.type')} id="model-type" error={err('modelType')}>
            <Select id="model-type" value={draft.modelType} onChange={(v) => set('modelType', v)}
              options={[{ value: 'multimodal', label: t('models.type.multimodal') }, { value: 'embedding', label: t('models.type.embedding') }]} />
          </Field>
          <div class="field">
            <span class="label">{t('models.flags')}</span>
            <Checkbox id="model-useMultimodal" checked={draft.useMultimodal} label={t('models.useMultimodal')} onChange={(v) => set('useMultimodal', v)} />
            <Checkbox id="model-isDefault" checked={draft.isDefault} label={t('models.isDefault')} onChange={(v) => set('isDefault', v)} />
            <Checkbox id="model-disabled" checked={draft.disabled} label={t('models.disabled')} onChange={(v) => set('disabled', v)} />
          </div>
        </div>
        <Field label={t('models.requestOptions')} id="model-requestOptions" error={err('requestOptions')}>
          <TextArea id="model-requestOptions" rows={3} value={draft.requestOptions} invalid={!!err('requestOptions')} onInput={(v) => set('requestOptions', v)} />
        </Field>
        <Field label={t('models.queryInstruction')} id="model-queryInstruction">
          <TextArea id="model-queryInstruction" rows={2} value={draft.queryInstruction} onInput={(v) => set('queryInstruction', v)} />
        </Field>
        {testResult && <div class="notice" role="status">{testResult}</div>}
        {saved.conflict && loadedFrom && (
          <SaveConflict what={t('models.thisModel')} testId="model-conflict"
            storedText={saved.stored === undefined ? null
              : [saved.stored.name, saved.stored.model, saved.stored.baseUrl ?? '', saved.stored.queryInstruction ?? ''].filter(Boolean).join('\n')}
            onShow={saved.fetchStored}
            onKeepMine={() => run(async () => {
              const stored = await saved.fetchStored();
              await update(loadedFrom, stored);
              setLoadedFrom(stored);
              props.onSaved();
            })}
            onTakeStored={async () => {
              const stored = await saved.fetchStored();
              // Replaces what is typed: the writer chose the saved version, asked first.
              setDraft(draftOf(stored));
              setLoadedFrom(stored);
              saved.clear();
            }} />
        )}
        <FormFoot error={saved.conflict ? null : error} onCancel={props.onClose}>
          <Button disabled={busy} onClick={test}>{t('models.test')}</Button>
          <Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button>
        </FormFoot>
      </form>
    </Modal>
  );
}
