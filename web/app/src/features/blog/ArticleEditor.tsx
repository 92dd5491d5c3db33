// One article, new or existing: title, summary, Markdown text with its
// preview, and whether it is published.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { BlogArticleStatus, BlogArticleView } from '../../api/types';
import { keepMine, saveBase } from '../../api/saveBase';
import { t } from '../../i18n';
import { MarkdownPreview } from '../../ui/MarkdownPreview';
import { Button, Checkbox, Field, fieldError, Modal, TextArea, TextInput, FormFoot } from '../../ui/components';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';
import { useBusy } from '../../ui/useBusy';

interface ArticleDraft {
  title: string;
  summary: string;
  contentMarkdown: string;
  status: BlogArticleStatus;
}

const fieldsOf = (article: BlogArticleView): ArticleDraft => ({
  title: article.title,
  summary: article.summary,
  contentMarkdown: article.contentMarkdown,
  status: article.status,
});

export function ArticleEditor(props: { article: BlogArticleView | null; productId: number; onClose: () => void; onSaved: (a: BlogArticleView) => void }) {
  const [draft, setDraft] = useState<ArticleDraft>(() => ({
    title: props.article?.title ?? '',
    summary: props.article?.summary ?? '',
    contentMarkdown: props.article?.contentMarkdown ?? '',
    status: props.article?.status ?? 'draft',
  }));
  const id = props.article?.id ?? null;
  const saved = useSaveConflict(() => api.blog.get(id ?? 0));
  const [busy, run, error] = useBusy((failure) => { saved.caught(failure); });
  const set = <K extends keyof ArticleDraft>(key: K, value: ArticleDraft[K]) => setDraft({ ...draft, [key]: value });
  // An existing article's save, based on `from` (the view it was loaded as);
  // over `stored` ("keep mine"), only what the writer changed since.
  const update = async (article: BlogArticleView, from: BlogArticleView, stored?: BlogArticleView) => {
    if (stored) {
      const over = keepMine(stored.updatedAt, { ...fieldsOf(from) }, { ...draft }, { ...fieldsOf(stored) });
      props.onSaved(await api.blog.update(article.id, over.values as unknown as ArticleDraft, over.base));
      return;
    }
    const base = saveBase(from.updatedAt, { ...fieldsOf(from) }, { ...draft });
    props.onSaved(await api.blog.update(article.id, draft, base));
  };
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      if (props.article) return update(props.article, props.article);
      props.onSaved(await api.blog.create({ ...draft, productId: props.productId }));
    });
  };
  const err = (field: string) => fieldError(error, field);
  return (
    <Modal title={props.article ? t('blog.edit') : t('blog.create')} onClose={props.onClose} wide>
      <form class="stack" onSubmit={save} data-testid="article-form">
        <Field label={t('blog.articleTitle')} id="article-title" error={err('title')}>
          <TextInput id="article-title" value={draft.title} invalid={!!err('title')} onInput={(v) => set('title', v)} />
        </Field>
        <Field label={t('blog.summary')} id="article-summary" error={err('summary')}>
          <TextInput id="article-summary" value={draft.summary} invalid={!!err('summary')} onInput={(v) => set('summary', v)} />
        </Field>
        <div class="grid-2">
          <Field label={t('blog.content')} id="article-content" error={err('contentMarkdown')}>
            <TextArea id="article-content" rows={16} value={draft.contentMarkdown} invalid={!!err('contentMarkdown')} onInput={(v) => set('contentMarkdown', v)} />
          </Field>
          <div class="field">
            <span class="label">{t('blog.preview')}</span>
            <MarkdownPreview markdown={draft.contentMarkdown} title={t('blog.preview')} />
          </div>
        </div>
        <Checkbox id="article-published" checked={draft.status === 'published'} label={t('blog.publishNow')}
          onChange={(checked) => set('status', checked ? 'published' : 'draft')} />
        {saved.conflict && props.article && (
          <SaveConflict what={t('blog.thisArticle')} testId="article-conflict"
            storedText={saved.stored === undefined ? null
              : [saved.stored.title, saved.stored.summary, saved.stored.contentMarkdown].filter(Boolean).join('\n\n')}
            onShow={saved.fetchStored}
            onKeepMine={() => run(async () => update(props.article!, props.article!, await saved.fetchStored()))}
            onTakeStored={async () => {
              // Replaces what is typed: the writer chose the saved version, asked first.
              setDraft(fieldsOf(await saved.fetchStored()));
              saved.clear();
            }} />
        )}
        <FormFoot error={saved.conflict ? null : error} onCancel={props.onClose}>
          <Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button>
        </FormFoot>
      </form>
    </Modal>
  );
}
