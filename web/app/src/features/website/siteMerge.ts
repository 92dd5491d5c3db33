// Two versions of the site met: the writer's (changed from the one loaded)
// and another stored since. They merge as the server merges two saves: a
// page's blocks by block id, the further pages by path, the site's settings
// one by one; each part only one side changed takes that change. Where both
// changed one part otherwise, the writer's stays and the part is named, in
// words, with the stored version's text of it.
import type { WebsiteBlock, WebsiteData } from '../../api/types';
import { sameValue } from '../../api/saveBase';
import { hasMessage, t } from '../../i18n';
import { BLOCK_FIELDS, text } from './siteData';

// A part both changed: where it is, and what the stored version holds there.
export interface SiteConflict { where: string; stored: string }
interface Merged<V> { value: V; conflicts: SiteConflict[] }

type Values = Record<string, unknown>;
const member = (value: unknown, key: string): unknown =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Values)[key] : undefined;

function one<V>(loaded: V, mine: V, stored: V, where: string, say: (value: V) => string): Merged<V> {
  if (sameValue(mine, loaded)) return { value: stored, conflicts: [] };
  if (sameValue(stored, loaded) || sameValue(stored, mine)) return { value: mine, conflicts: [] };
  return { value: mine, conflicts: [{ where, stored: say(stored) }] };
}

// A block in words: its kind and its texts.
function blockWords(block: WebsiteBlock | undefined): string {
  if (!block) return t('website.merge.removed');
  const texts = (BLOCK_FIELDS[block.type] ?? []).filter(([, kind]) => kind === 'text' || kind === 'area')
    .map(([name]) => text(block.props[name]).trim()).filter(Boolean);
  return texts.join(' · ') || t('website.merge.empty');
}

function blockName(block: WebsiteBlock | undefined, page: string): string {
  const kind = block ? t(`website.block.${block.type}`) : '';
  return `${page} · ${kind}`;
}

// A list whose elements have keys of their own, merged element by element.
function keyed<E>(loaded: E[] | undefined, mine: E[] | undefined, stored: E[] | undefined, keyOf: (element: E) => string,
  element: (loaded: E, mine: E, stored: E) => Merged<E>, where: string, say: (list: E[] | undefined) => string,
  name: (element: E) => string, words: (element: E | undefined) => string): Merged<E[]> {
  const lists = [loaded ?? [], mine ?? [], stored ?? []];
  const maps = lists.map((list) => new Map(list.map((item) => [keyOf(item), item])));
  // Without a key of its own for each element, the list is one part.
  if (lists.some((list, i) => list.some((item) => !keyOf(item)) || maps[i].size !== list.length)) {
    return one(loaded, mine, stored, where, say) as Merged<E[]>;
  }
  const [b, m, s] = maps;
  const conflicts: SiteConflict[] = [];
  const result = new Map<string, E>();
  const all = [...new Set([...lists[0], ...lists[1], ...lists[2]].map(keyOf))];
  for (const key of all) {
    const lb = b.get(key); const lm = m.get(key); const ls = s.get(key);
    if (sameValue(lm, lb)) {
      if (ls !== undefined) result.set(key, ls);
    } else if (sameValue(ls, lb) || sameValue(ls, lm)) {
      if (lm !== undefined) result.set(key, lm);
    } else if (lb !== undefined && lm !== undefined && ls !== undefined) {
      const inner = element(lb, lm, ls);
      conflicts.push(...inner.conflicts);
      result.set(key, inner.value);
    } else {
      // Removed on one side, changed on the other: the writer's way stays.
      if (lm !== undefined) result.set(key, lm);
      conflicts.push({ where: name((lm ?? ls ?? lb)!), stored: words(ls) });
    }
  }
  const common = (list: E[]) => list.map(keyOf).filter((key) => b.has(key) && m.has(key) && s.has(key));
  const [ob, om, os] = lists.map(common);
  const mineMoved = !sameValue(om, ob);
  const theirsMoved = !sameValue(os, ob);
  if (mineMoved && theirsMoved && !sameValue(om, os)) conflicts.push({ where: t('website.merge.order', { where }), stored: say(stored) });
  const lead = mineMoved ? lists[1] : lists[2];
  const other = mineMoved ? lists[2] : lists[1];
  const order = lead.map(keyOf).filter((key) => result.has(key));
  other.map(keyOf).forEach((key, i, keys) => {
    if (!result.has(key) || order.includes(key)) return;
    let place = 0;
    for (let j = i - 1; j >= 0; j -= 1) {
      const found = order.indexOf(keys[j]);
      if (found >= 0) {
        place = found + 1;
        break;
      }
    }
    order.splice(place, 0, key);
  });
  return { value: order.map((key) => result.get(key)!), conflicts };
}

function blocks(loaded: WebsiteBlock[] | undefined, mine: WebsiteBlock[] | undefined, stored: WebsiteBlock[] | undefined,
  page: string): Merged<WebsiteBlock[]> {
  return keyed(loaded, mine, stored, (block) => text(block.props?.id), (lb, lm, ls) => one(lb, lm, ls, blockName(lm, page), blockWords),
    t('website.merge.blocksOf', { page }), (list) => (list ?? []).map(blockWords).join('\n'), (block) => blockName(block, page), blockWords);
}

function settings(loaded: unknown, mine: unknown, stored: unknown): Merged<Values> {
  const conflicts: SiteConflict[] = [];
  const value: Values = {};
  const keys = new Set([...Object.keys((mine as Values) ?? {}), ...Object.keys((stored as Values) ?? {}), ...Object.keys((loaded as Values) ?? {})]);
  for (const key of keys) {
    const merged = one(member(loaded, key), member(mine, key), member(stored, key), hasMessage(`website.${key}`) ? t(`website.${key}`) : key,
      (found) => (typeof found === 'string' ? found : found === undefined ? '' : JSON.stringify(found)));
    conflicts.push(...merged.conflicts);
    if (merged.value !== undefined) value[key] = merged.value;
  }
  return { value, conflicts };
}

// The writer's site `mine`, changed from `loaded`, merged with `stored`.
export function mergeSite(loaded: WebsiteData, mine: WebsiteData, stored: WebsiteData): { site: WebsiteData; conflicts: SiteConflict[] } {
  const conflicts: SiteConflict[] = [];
  const home = t('website.home');
  const props = settings(loaded.root?.props, mine.root?.props, stored.root?.props);
  conflicts.push(...props.conflicts);
  const content = blocks(loaded.content, mine.content, stored.content, home);
  conflicts.push(...content.conflicts);
  const pages = keyed(loaded.pages, mine.pages, stored.pages, (page) => page.path, (lb, lm, ls) => {
    const name = lm.title || lm.path;
    const title = one(lb.title, lm.title, ls.title, `${name} · ${t('website.pageTitle')}`, (found) => found);
    const root = one(lb.data?.root, lm.data?.root, ls.data?.root, name, (found) => JSON.stringify(found ?? {}));
    const inner = blocks(lb.data?.content, lm.data?.content, ls.data?.content, name);
    return {
      value: { ...ls, ...lm, title: title.value, data: { ...ls.data, ...lm.data, root: root.value, content: inner.value } },
      conflicts: [...title.conflicts, ...root.conflicts, ...inner.conflicts],
    };
  }, t('website.pages'), (list) => (list ?? []).map((page) => page.title).join(', '), (page) => page.title || page.path,
  (page) => (page ? page.title : t('website.merge.removed')));
  conflicts.push(...pages.conflicts);
  const site: WebsiteData = { ...stored, ...mine, root: { ...stored.root, ...mine.root, props: props.value }, content: content.value };
  if (pages.value.length > 0 || mine.pages !== undefined || stored.pages !== undefined) site.pages = pages.value;
  return { site, conflicts };
}

// The stored version where it differs from the writer's, in words: each part
// both changed, with the stored text of it.
export function conflictWords(conflicts: SiteConflict[]): string {
  return conflicts.map((conflict) => `${conflict.where}: ${conflict.stored}`).join('\n');
}
