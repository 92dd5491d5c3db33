// A chapter's state as every part of the chapter page shows it: which states
// are under way, when a batch has ended, and the badge of a chapter.
import type { ChapterView } from '../../api/types';
import { t } from '../../i18n';
import { Badge } from '../../ui/components';

export const ACTIVE = new Set(['queued', 'running', 'extracting']);
export const FINAL_BATCH = new Set(['succeeded', 'cancelled', 'failed']);

// The state a chapter is shown in. A regeneration the writer cancelled
// leaves the chapter's written text as it was: it is still a written chapter,
// not a cancelled one.
export function shownStatus(chapter: ChapterView): string {
  if (chapter.status === 'cancelled' && (chapter.markdown ?? '').trim() !== '') return 'succeeded';
  return chapter.status;
}

// A finished generation leaves a draft to review, not a chapter that is done.
export function statusBadge(chapter: ChapterView | undefined) {
  if (!chapter) return <Badge>{t('chapter.status.none')}</Badge>;
  if (chapter.draftId && !ACTIVE.has(chapter.status)) return <Badge kind="warning">{t('chapter.status.draftWaiting')}</Badge>;
  const status = shownStatus(chapter);
  const kind = status === 'succeeded' ? 'success' : status === 'failed' ? 'danger' : ACTIVE.has(status) ? 'info' : 'warning';
  return <Badge kind={kind}>{t(`chapter.status.${status}`)}</Badge>;
}
