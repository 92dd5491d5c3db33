// A chapter's state as every part of the chapter page shows it: which states
// are under way, when a batch has ended, and the badge of a chapter.
import type { ChapterView } from '../../api/types';
import { t } from '../../i18n';
import { Badge } from '../../ui/components';

export const ACTIVE = new Set(['queued', 'running', 'extracting']);
export const FINAL_BATCH = new Set(['succeeded', 'cancelled', 'failed']);

// A finished generation leaves a draft to review, not a chapter that is done.
export function statusBadge(chapter: ChapterView | undefined) {
  if (!chapter) return <Badge>{t('chapter.status.none')}</Badge>;
  if (chapter.draftId && !ACTIVE.has(chapter.status)) return <Badge kind="warning">{t('chapter.status.draftWaiting')}</Badge>;
  const kind = chapter.status === 'succeeded' ? 'success' : chapter.status === 'failed' ? 'danger' : ACTIVE.has(chapter.status) ? 'info' : 'warning';
  return <Badge kind={kind}>{t(`chapter.status.${chapter.status}`)}</Badge>;
}
