// The machine's readiness: the six tools with installation and its progress,
// the model configurations, the app settings and the server's environment.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { DependencyStatus, InstallProgress, LocalizedText, ModelInput, ModelView, ReadinessReport } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { hasMessage, t, termFor } from '../i18n';
import {
  Badge, Button, Card, Checkbox, ConfirmDialog, EmptyState, ErrorNotice, Field, Modal, ProgressBar, Select, TextArea, TextInput,
  useFieldErrors,
} from '../ui/components';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'environment.title';

// Readiness keys that the installer accepts under the same name.
const INSTALLABLE = new Set(['codex', 'agent-qorva', 'chrome']);
const POLL_MS = 500;

function dependencyBadge(dep: DependencyStatus) {
  if (dep.unsupported) return <Badge>{t('readiness.unsupported')}</Badge>;
  if (dep.outdated) return <Badge kind="warning">{t('readiness.outdated')}</Badge>;
  if (dep.available) return <Badge kind="success">{t('readiness.available')}</Badge>;
  return <Badge kind={dep.required ? 'danger' : 'warning'}>{t('readiness.missing')}</Badge>;
}

// A text of the report in the interface's language, from the code the server
// sends beside its own text; the server's text for a code unknown here. The
// Node source goes by its key, and an outdated tool's detail holds the code
// of the detail it had before.
function reportText(text: string, coded: LocalizedText | undefined): string {
  if (!coded || !hasMessage(coded.code)) return text;
  const params = { ...coded.params };
  if (typeof params.source === 'string') params.source = termFor('readiness.nodeSource', params.source);
  if (typeof params.base === 'string') {
    if (!hasMessage(params.base)) return text;
    params.base = t(params.base, params);
  }
  return t(coded.code, params);
}

function dependencyName(dep: DependencyStatus): string {
  return hasMessage(`readiness.name.${dep.key}`) ? t(`readiness.name.${dep.key}`) : dep.name;
}

function phaseText(progress: InstallProgress | null): string {
  return progress ? t(`install.${progress.phase}`) : t('install.starting');
}

function ReadinessCard() {
  const report = useLoad(() => api.settings.readiness(), []);
  const [installing, setInstalling] = useState<string | null>(null);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => { if (timer.current) clearInterval(timer.current); }, []);
  const install = async (key: string) => {
    setInstalling(key);
    setProgress(null);
    timer.current = setInterval(() => {
      api.settings.installProgress(key).then((value) => value && setProgress(value), () => undefined);
    }, POLL_MS);
    try {
      const fresh: ReadinessReport = await api.settings.install(key);
      report.setData(fresh);
      showToast('success', t('install.finished', { name: key }));
    } catch (error) {
      showError(error);
    } finally {
      if (timer.current) clearInterval(timer.current);
      timer.current = null;
      setInstalling(null);
    }
  };
  const data = report.data;
  return (
    <Card title={t('readiness.title')} testId="readiness"
      actions={<Button small disabled={report.loading} onClick={() => report.reload()}>{t('action.refresh')}</Button>}>
      {report.loading && !data && <ProgressBar label={t('readiness.checking')} />}
      <ErrorNotice error={report.error} />
      {data && (
        <>
          <div class="row">
            {data.ready ? <Badge kind="success">{t('readiness.ready')}</Badge> : <Badge kind="danger">{t('readiness.notReady')}</Badge>}
            {data.modelConfigured ? <Badge kind="success">{t('readiness.modelConfigured')}</Badge> : <Badge kind="warning">{t('readiness.modelMissing')}</Badge>}
          </div>
          <div class="table-wrap">
            <table class="table">
              <thead><tr><th>{t('readiness.tool')}</th><th>{t('readiness.state')}</th><th>{t('readiness.detail')}</th><th /></tr></thead>
              <tbody>
                {data.dependencies.map((dep) => (
                  <tr data-testid="dependency" data-key={dep.key}>
                    <td>
                      <strong>{dependencyName(dep)}</strong> {dep.required && <span class="small muted">{t('readiness.required')}</span>}
                      <div class="small mono muted">{dep.key}</div>
                    </td>
                    <td>{dependencyBadge(dep)}</td>
                    <td>
                      <div>{reportText(dep.detail, dep.detailI18n)}</div>
                      {dep.version && <div class="small mono">{dep.version}</div>}
                      {dep.path && <div class="small mono muted">{dep.path}</div>}
                      {!dep.available && <div class="small muted">{reportText(dep.remediation, dep.remediationI18n)}</div>}
                      {installing === dep.key && (
                        <div class="stack" style={{ marginTop: '6px' }}>
                          <span class="small">{phaseText(progress)}</span>
                          <ProgressBar percent={progress?.percent ?? null} label={t('install.progress')} />
                        </div>
                      )}
                    </td>
                    <td class="actions">
                      {INSTALLABLE.has(dep.key) && (dep.installRecommended || !dep.available) && !dep.unsupported && (
                        <Button small variant="primary" disabled={installing !== null} onClick={() => install(dep.key)}>
                          {dep.available || dep.outdated ? t('install.reinstall') : t('install.install')}
                        </Button>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
    </Card>
  );
}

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

function ModelDialog(props: { model: ModelView | null; onClose: () => void; onSaved: () => void }) {
  const [draft, setDraft] = useState(() => draftOf(props.model));
  const [testResult, setTestResult] = useState<string | null>(null);
  const [busy, run, error] = useBusy();
  const { err, changed } = useFieldErrors(error);
  const set = <K extends keyof ModelDraft>(key: K, value: ModelDraft[K]) => {
    changed(key);
    setDraft({ ...draft, [key]: value });
  };
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      const input = inputOf(draft);
      if (props.model) await api.models.update(props.model.id, input);
      else await api.models.create(input);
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
      setTestResult(t('models.testOk', { detail: result.detail, ms: result.latencyMs }));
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
        <ErrorNotice error={error instanceof ApiError && error.field ? null : error} />
        <div class="row" style={{ justifyContent: 'flex-end' }}>
          <Button onClick={props.onClose}>{t('action.cancel')}</Button>
          <Button disabled={busy} onClick={test}>{t('models.test')}</Button>
          <Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button>
        </div>
      </form>
    </Modal>
  );
}

function ModelsCard() {
  const models = useLoad(() => api.models.list(), []);
  const [editing, setEditing] = useState<ModelView | 'new' | null>(null);
  const [deleting, setDeleting] = useState<ModelView | null>(null);
  const makeDefault = async (model: ModelView) => {
    try {
      await api.models.setDefault(model.id);
      await models.reload();
    } catch (error) {
      showError(error);
    }
  };
  return (
    <Card title={t('models.title')} testId="models" actions={<Button variant="primary" small onClick={() => setEditing('new')}>{t('models.create')}</Button>}>
      <ErrorNotice error={models.error} />
      {models.data && models.data.length === 0 && <EmptyState>{t('models.empty')}</EmptyState>}
      {models.data && models.data.length > 0 && (
        <div class="table-wrap">
          <table class="table">
            <thead><tr><th>{t('models.name')}</th><th>{t('models.model')}</th><th>{t('models.type')}</th><th>{t('models.apiKey')}</th><th /></tr></thead>
            <tbody>
              {models.data.map((model) => (
                <tr data-testid="model-row">
                  <td>
                    {model.name} {model.isDefault && <Badge kind="success">{t('models.default')}</Badge>}
                    {model.disabled && <> <Badge>{t('models.disabled')}</Badge></>}
                    <div class="small muted">{model.provider}</div>
                  </td>
                  <td class="mono">{model.model}<div class="small muted">{model.baseUrl ?? '—'}</div></td>
                  <td>{t(`models.type.${model.modelType}`)}</td>
                  <td class="mono">{model.apiKeyConfigured ? model.apiKeyMasked ?? t('models.keyFromEnv') : t('models.noKey')}</td>
                  <td class="actions">
                    {!model.isDefault && <Button small disabled={model.disabled} onClick={() => makeDefault(model)}>{t('models.setDefault')}</Button>}{' '}
                    <Button small onClick={() => setEditing(model)}>{t('action.edit')}</Button>{' '}
                    <Button small variant="danger" onClick={() => setDeleting(model)}>{t('action.delete')}</Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {editing && (
        <ModelDialog model={editing === 'new' ? null : editing} onClose={() => setEditing(null)}
          onSaved={() => { setEditing(null); showToast('success', t('models.saved')); void models.reload(); }} />
      )}
      {deleting && (
        <ConfirmDialog title={t('models.deleteTitle')} message={t('models.deleteBody', { name: deleting.name })} confirmLabel={t('action.delete')}
          onClose={() => setDeleting(null)} onConfirm={async () => { await api.models.remove(deleting.id); await models.reload(); }} />
      )}
    </Card>
  );
}

function AppSettingsCard() {
  const settings = useLoad(() => api.settings.app(), []);
  const toggle = async (value: boolean) => {
    try {
      settings.setData(await api.settings.updateApp({ allowUiIdentifierEdits: value }));
      showToast('success', t('overview.saved'));
    } catch (error) {
      showError(error);
    }
  };
  return (
    <Card title={t('appSettings.title')} testId="app-settings">
      <ErrorNotice error={settings.error} />
      {settings.data && (
        <>
          <Checkbox id="allow-ui-identifier-edits" checked={settings.data.allowUiIdentifierEdits} label={t('appSettings.allowUiIdentifierEdits')} onChange={toggle} />
          <p class="small muted">{t('appSettings.allowUiIdentifierEditsHint')}</p>
        </>
      )}
    </Card>
  );
}

function SystemCard() {
  const env = useLoad(() => api.system.environment(), []);
  const data = env.data;
  return (
    <Card title={t('system.title')}>
      <ErrorNotice error={env.error} />
      {data && (
        <dl class="facts">
          <dt>{t('system.version')}</dt><dd>{data.appVersion}</dd>
          <dt>{t('system.platform')}</dt><dd>{data.platform}</dd>
          <dt>{t('system.dataRoot')}</dt><dd class="mono">{data.dataRoot}</dd>
          <dt>{t('system.database')}</dt><dd class="mono">{data.databasePath}</dd>
          <dt>{t('system.chrome')}</dt><dd class="mono">{data.chrome.available ? data.chrome.path : t('system.chromeMissing')}</dd>
        </dl>
      )}
    </Card>
  );
}

export default function EnvironmentPage(_props: PageProps) {
  return (
    <>
      <div class="page-head"><h1>{t('environment.title')}</h1></div>
      <ReadinessCard />
      <ModelsCard />
      <div class="grid-2">
        <AppSettingsCard />
        <SystemCard />
      </div>
    </>
  );
}
