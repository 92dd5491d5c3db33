// The fields of a product, shared by creation and the overview's settings.
// On an existing product the four fields fixed at creation are read-only.
import { api } from '../../api/client';
import type { ProductInput, ProductView, ProjectInspection, ProjectType } from '../../api/types';
import { errorForCode, listOf, t } from '../../i18n';
import { Button, Checkbox, Field, Select, TextInput, useFieldErrors } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';

export interface ProductDraft {
  name: string;
  title: string;
  accessUrl: string;
  environment: string;
  documentLanguage: string;
  projectType: ProjectType;
  rootPath: string;
  documentTemplate: string;
  languageAlternateUrl: string;
  hasWebsite: boolean;
}

export const emptyDraft: ProductDraft = {
  name: '',
  title: '',
  accessUrl: '',
  environment: 'local',
  documentLanguage: 'zh-CN',
  projectType: 'web',
  rootPath: '',
  documentTemplate: '',
  languageAlternateUrl: '',
  hasWebsite: false,
};

export function draftFromProduct(product: ProductView): ProductDraft {
  return {
    name: product.name,
    title: product.title,
    accessUrl: product.accessUrl,
    environment: product.environment,
    documentLanguage: product.documentLanguage,
    projectType: product.projectType,
    rootPath: product.rootPath ?? '',
    documentTemplate: product.documentTemplate,
    languageAlternateUrl: product.languageAlternateUrl ?? '',
    hasWebsite: product.hasWebsite,
  };
}

// Empty optional texts are left out, so the server applies its own defaults.
export function inputFromDraft(draft: ProductDraft): ProductInput {
  const optional = (text: string) => (text.trim() === '' ? null : text);
  return {
    name: draft.name,
    title: draft.title,
    accessUrl: draft.accessUrl,
    environment: draft.environment,
    documentLanguage: draft.documentLanguage,
    projectType: draft.projectType,
    rootPath: optional(draft.rootPath),
    documentTemplate: optional(draft.documentTemplate),
    languageAlternateUrl: optional(draft.languageAlternateUrl),
    hasWebsite: draft.hasWebsite,
  };
}

// A stored value as its field shows it: a choice by its label, a box ticked
// or not in words, a text as it is.
export function shownValue(key: string, value: unknown): string {
  if (key === 'environment' && typeof value === 'string') return t(`environment.${value}`);
  if (key === 'projectType' && typeof value === 'string') return projectTypeLabel(value);
  if (typeof value === 'boolean') return t(value ? 'product.checked' : 'product.unchecked');
  return value === null || value === undefined ? '' : String(value);
}

export const PROJECT_TYPES: ProjectType[] = ['web', 'android', 'ios', 'harmony'];

export function projectTypeLabel(type: string): string {
  return t(`projectType.${type}`);
}

export function languageLabel(list: string): string {
  return list
    .split(',')
    .map((code) => t(`language.${code.trim()}`))
    .join(' / ');
}

// Asks the server to show the desktop's folder picker; the answer is the chosen path.
export async function pickFolder(): Promise<string | null> {
  try {
    const answer = await api.projects.pickFolder();
    if (answer.status === 'ok') return answer.path;
    if (answer.status === 'error') showToast('error', errorForCode(answer.code, answer.message), answer.code);
    return null;
  } catch (error) {
    showError(error);
    return null;
  }
}

export function ProductFields(props: {
  draft: ProductDraft;
  onChange: (draft: ProductDraft) => void;
  error: unknown;
  existing?: boolean;
}) {
  const { draft, error, existing } = props;
  const { err, changed } = useFieldErrors(error);
  const set = <K extends keyof ProductDraft>(key: K, value: ProductDraft[K]) => {
    changed(key);
    props.onChange({ ...draft, [key]: value });
  };
  return (
    <div class="grid-2">
      <Field label={t('product.name')} id="product-name" error={err('name')} hint={existing ? t('product.fixed') : t('product.nameHint')}>
        <TextInput id="product-name" value={draft.name} readOnly={existing} invalid={!!err('name')} onInput={(v) => set('name', v)} />
      </Field>
      <Field label={t('product.title')} id="product-title" error={err('title')}>
        <TextInput id="product-title" value={draft.title} invalid={!!err('title')} onInput={(v) => set('title', v)} />
      </Field>
      <Field label={t('product.projectType')} id="product-projectType" error={err('projectType')} hint={existing ? t('product.fixed') : undefined}>
        <Select id="product-projectType" value={draft.projectType} disabled={existing} invalid={!!err('projectType')}
          options={PROJECT_TYPES.map((type) => ({ value: type, label: projectTypeLabel(type) }))}
          onChange={(v) => set('projectType', v)} />
      </Field>
      <Field label={t('product.accessUrl')} id="product-accessUrl" error={err('accessUrl')} hint={t('product.accessUrlHint')}>
        <TextInput id="product-accessUrl" value={draft.accessUrl} placeholder="https://" invalid={!!err('accessUrl')} onInput={(v) => set('accessUrl', v)} />
      </Field>
      <Field label={t('product.environment')} id="product-environment" error={err('environment')}>
        <Select id="product-environment" value={draft.environment} invalid={!!err('environment')}
          options={['local', 'staging', 'production'].map((env) => ({ value: env, label: t(`environment.${env}`) }))}
          onChange={(v) => set('environment', v)} />
      </Field>
      <Field label={t('product.documentLanguage')} id="product-documentLanguage" error={err('documentLanguage')} hint={existing ? t('product.fixed') : undefined}>
        <Select id="product-documentLanguage" value={draft.documentLanguage} disabled={existing} invalid={!!err('documentLanguage')}
          options={[
            ...(['zh-CN', 'en', 'zh-CN,en', 'en,zh-CN'].includes(draft.documentLanguage) ? [] : [{ value: draft.documentLanguage, label: draft.documentLanguage }]),
            { value: 'zh-CN', label: languageLabel('zh-CN') },
            { value: 'en', label: languageLabel('en') },
            { value: 'zh-CN,en', label: languageLabel('zh-CN,en') },
            { value: 'en,zh-CN', label: languageLabel('en,zh-CN') },
          ]}
          onChange={(v) => set('documentLanguage', v)} />
      </Field>
      <Field label={t('product.rootPath')} id="product-rootPath" error={err('rootPath')} hint={existing ? t('product.fixed') : t('product.rootPathHint')}>
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <TextInput id="product-rootPath" value={draft.rootPath} readOnly={existing} invalid={!!err('rootPath')} onInput={(v) => set('rootPath', v)} />
          {!existing && (
            <Button onClick={async () => { const path = await pickFolder(); if (path) set('rootPath', path); }}>
              {t('action.chooseFolder')}
            </Button>
          )}
        </div>
      </Field>
      <Field label={t('product.documentTemplate')} id="product-documentTemplate" error={err('documentTemplate')} hint={t('product.documentTemplateHint')}>
        <TextInput id="product-documentTemplate" value={draft.documentTemplate} placeholder="classic" invalid={!!err('documentTemplate')} onInput={(v) => set('documentTemplate', v)} />
      </Field>
      <Field label={t('product.languageAlternateUrl')} id="product-languageAlternateUrl" error={err('languageAlternateUrl')} hint={t('product.languageAlternateUrlHint')}>
        <TextInput id="product-languageAlternateUrl" value={draft.languageAlternateUrl} invalid={!!err('languageAlternateUrl')} onInput={(v) => set('languageAlternateUrl', v)} />
      </Field>
      <div class="field">
        <span class="label">{t('product.website')}</span>
        <Checkbox id="product-hasWebsite" checked={draft.hasWebsite} label={t('product.hasWebsite')} onChange={(v) => set('hasWebsite', v)} />
      </div>
    </div>
  );
}

// What the server found in a project folder, before and after it is opened.
export function InspectionSummary({ inspection }: { inspection: ProjectInspection }) {
  return (
    <dl class="facts" data-testid="inspection">
      <dt>{t('inspection.root')}</dt><dd class="mono">{inspection.root}</dd>
      <dt>{t('inspection.kind')}</dt><dd>{inspection.kind}</dd>
      <dt>{t('inspection.documents')}</dt><dd>{inspection.documents.length}</dd>
      <dt>{t('inspection.requirements')}</dt><dd>{inspection.requirements.length}</dd>
      <dt>{t('inspection.code')}</dt>
      <dd>{listOf(inspection.codeLanguages.map((c) => `${c.language} ${c.files}`)) || '—'}</dd>
      <dt>{t('inspection.skipped')}</dt><dd>{inspection.skipped.length}</dd>
    </dl>
  );
}
