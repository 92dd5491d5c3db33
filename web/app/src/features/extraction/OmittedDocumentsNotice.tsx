// What a reading of the material left out, said where the writer looks:
// how many documents and why, the first of them, and the rest on demand.
// Files of kinds nothing reads (a code project's sources, images, archives)
// come by the thousand and each would say the same: they are shown one line
// a kind, its count and its first file, every name of the kind a click away.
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

const KIND_NOT_READ: OmittedReason = 'not a kind that is read';

// A file's kind as the walk tells it: the text after the last "." of its
// name, ASCII lower-cased ("" for a name without one, or ending in one).
export function fileKind(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

// The paths of kinds not read, one group a kind: the largest first, then
// by kind; each group's paths in the record's order.
export function groupByKind(paths: readonly string[]): { kind: string; paths: string[] }[] {
  const groups = new Map<string, string[]>();
  for (const path of paths) {
    const kind = fileKind(path);
    const group = groups.get(kind);
    if (group) group.push(path); else groups.set(kind, [path]);
  }
  return [...groups.entries()]
    .map(([kind, grouped]) => ({ kind, paths: grouped }))
    .sort((a, b) => b.paths.length - a.paths.length || (a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0));
}

function KindGroups(props: { paths: string[]; testId: string }) {
  const groups = groupByKind(props.paths);
  return (
    <ul class="small omitted-list" data-testid={`${props.testId}-kinds`}>
      {groups.map(({ kind, paths }) => {
        const words = kind
          ? t('extraction.omitted.kindGroup', { count: paths.length, kind })
          : t('extraction.omitted.kindGroupNoExtension', { count: paths.length });
        return (
          <li data-kind={kind} data-count={paths.length}>
            {paths.length === 1
              ? <span>{words} · <code data-path={paths[0]}>{paths[0]}</code></span>
              : (
                <details>
                  <summary>{words} · <code data-path={paths[0]}>{paths[0]}</code>{t('extraction.omitted.kindGroupMore')}</summary>
                  <PathList paths={paths} />
                </details>
              )}
          </li>
        );
      })}
    </ul>
  );
}

export function OmittedDocumentsNotice(props: { record: OmittedDocuments; kind: 'material' | 'chunkLimit' | 'untold'; testId: string }) {
  const { record, kind } = props;
  // Files of kinds not read are grouped by kind; every other one keeps its own line.
  const ofKindNotRead = record.paths.filter((path) => record.reasons?.[path] === KIND_NOT_READ);
  const own = ofKindNotRead.length === 0 ? record.paths : record.paths.filter((path) => record.reasons?.[path] !== KIND_NOT_READ);
  const first = own.slice(0, FIRST_SHOWN);
  const rest = own.slice(FIRST_SHOWN);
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
      {ofKindNotRead.length > 0 && (
        <div class="small">
          {t('extraction.omitted.kindsNotRead', { count: ofKindNotRead.length })}
          <KindGroups paths={ofKindNotRead} testId={props.testId} />
        </div>
      )}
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
