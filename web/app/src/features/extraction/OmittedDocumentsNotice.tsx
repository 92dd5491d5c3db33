// What a reading of the material left out, said where the writer looks:
// how many documents and why, the first of them, and the rest on demand.
// The same record serves the documents the material left out and those
// whose pieces past the chunk limit never reached the model.
import type { OmittedDocuments, OmittedReason } from '../../api/types';
import { t } from '../../i18n';

// Paths shown at once; the rest sit behind a disclosure.
const FIRST_SHOWN = 5;

const REASON_KEYS: Record<OmittedReason, string> = {
  'size limit': 'sizeLimit',
  unreadable: 'unreadable',
  'no text': 'noText',
  'unknown encoding': 'unknownEncoding',
  link: 'link',
  locked: 'locked',
  'no text layer': 'noTextLayer',
  damaged: 'damaged',
  'format not read': 'formatNotRead',
  empty: 'empty',
  'not a kind that is read': 'kindNotRead',
  'unknown encoding in part': 'unknownEncodingInPart',
  'chunk limit': 'chunkLimit',
};

// The notice's title: how many, or, when none was counted because the
// folder was not read to its end, where it was cut (never "at least 0").
export function omittedTitle(record: OmittedDocuments, prefix: string): string {
  if (record.countKnown) return t(`${prefix}.title`, { count: record.count });
  if (record.count === 0 && record.entryLimitReached && record.entryLimitPath) {
    return t(`${prefix}.titleFolderCut`, { path: record.entryLimitPath });
  }
  if (record.count === 0 && record.unreadFolders.length > 0) {
    return t(`${prefix}.titleFoldersUnread`, { count: record.unreadFolders.length });
  }
  return t(`${prefix}.titleAtLeast`, { count: record.count });
}

// The word for a reason the server sends; a reason this interface does not
// know is shown as the server wrote it.
function reasonWord(prefix: string, reason: string, params?: Record<string, number>): string {
  const key = REASON_KEYS[reason as OmittedReason];
  return key ? t(`extraction.omitted.${prefix}.${key}`, params) : reason;
}

function PathList(props: { paths: string[]; reasons?: Record<string, string> }) {
  return (
    <ul class="small omitted-list">
      {props.paths.map((path) => {
        const reason = props.reasons?.[path];
        return (
          <li data-path={path}>
            <code>{path}</code>
            {reason && <span> · {reasonWord('why', reason)}</span>}
          </li>
        );
      })}
    </ul>
  );
}

export function OmittedDocumentsNotice(props: { record: OmittedDocuments; kind: 'material' | 'chunkLimit' | 'untold'; testId: string }) {
  const { record, kind } = props;
  const first = record.paths.slice(0, FIRST_SHOWN);
  const rest = record.paths.slice(FIRST_SHOWN);
  const unlisted = Math.max(record.count - record.paths.length, 0);
  const title = kind === 'chunkLimit'
    ? t('extraction.omitted.chunkTitle', { count: record.count })
    : kind === 'untold'
      ? t('extraction.omitted.untoldTitle', { count: record.count })
      : omittedTitle(record, 'extraction.omitted');
  // In the order of REASON_KEYS, reasons this interface does not know last.
  const order = Object.keys(REASON_KEYS);
  const rank = (reason: string) => (order.includes(reason) ? order.indexOf(reason) : order.length);
  const reasons = Object.entries(record.reasonCounts ?? {})
    .filter(([, count]) => (count ?? 0) > 0)
    .sort(([a], [b]) => rank(a) - rank(b));
  return (
    <div class="notice notice-warning stack" data-testid={props.testId} data-count={record.count}
      data-count-known={String(record.countKnown)}>
      <strong>{title}</strong>
      {kind === 'chunkLimit' && <div class="small">{t('extraction.omitted.chunkHint')}</div>}
      {kind === 'untold' && <div class="small">{t('extraction.omitted.untoldHint')}</div>}
      {kind === 'material' && reasons.length > 0 && (
        <div class="small" data-testid={`${props.testId}-reasons`}>
          {reasons.map(([reason, count]) => reasonWord('count', reason, { count: count ?? 0 })).join(t('extraction.reasonSeparator'))}
        </div>
      )}
      {record.unreadFolders.length > 0 && (
        <div class="small" data-testid={`${props.testId}-folders`}>
          {t('extraction.omitted.unreadFolders', { count: record.unreadFolders.length })}
          <PathList paths={record.unreadFolders} />
        </div>
      )}
      {record.entryLimitReached && (
        <div class="small" data-testid={`${props.testId}-entry-limit`} data-path={record.entryLimitPath ?? ''}>
          {record.entryLimitPath
            ? t('extraction.omitted.entryLimitAt', { path: record.entryLimitPath })
            : t('extraction.omitted.entryLimit')}
        </div>
      )}
      {first.length > 0 && <PathList paths={first} reasons={record.reasons} />}
      {(rest.length > 0 || unlisted > 0) && (
        <details data-testid={`${props.testId}-rest`}>
          <summary class="small">{t('extraction.omitted.showRest', { count: rest.length + unlisted })}</summary>
          {rest.length > 0 && <PathList paths={rest} reasons={record.reasons} />}
          {unlisted > 0 && <div class="small">{t('extraction.omitted.unlisted', { count: unlisted })}</div>}
        </details>
      )}
    </div>
  );
}
