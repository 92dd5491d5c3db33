// Two versions of the site met: the writer's (changed from the one loaded)
// and another stored since. They merge as the server merges two saves: a
// page's blocks by block id, a block both changed by its fields, a block's
// items by the item's own id (by place where none has one and no side
// changed how many there are), the further pages by path, the site's
// settings one by one; each part only one side changed takes that change.
// A block or page each side added under one id or path is two, the writer's
// taking the next free one. Where both changed one part otherwise (a block
// removed on one side and changed on the other too), the writer's stays and
// the part is named, in words, with the stored version's text of it.
// tests/fixtures/website_merge_cases.json holds the cases this merge and
// the server's must give alike.
import type { WebsiteBlock, WebsiteData } from '../../api/types';
import { sameValue } from '../../api/saveBase';
import { hasMessage, t } from '../../i18n';
import { BLOCK_FIELDS, text } from './siteData';

// A part both changed: where it is (`part` as a path of keys, `where` in
// words), and what the stored version holds there.
export interface SiteConflict { part: string; where: string; stored: string }
interface Merged<V> { value: V; conflicts: SiteConflict[]; leftOut: string[] }
interface Place { part: string; where: string }
// `keepLeftOut`: a block the other version has no more, which the writer
// left as it was, is kept and named in `leftOut` instead of removed (the
// assistant's draft, which may leave out blocks it was not asked about).
interface Options { keepLeftOut?: boolean }

type Values = Record<string, unknown>;
const isObject = (value: unknown): value is Values => !!value && typeof value === 'object' && !Array.isArray(value);
const has = (value: unknown, key: string): boolean => isObject(value) && Object.prototype.hasOwnProperty.call(value, key);
const at = (place: Place, part: string, where?: string): Place =>
  ({ part: `${place.part}/${part}`, where: where ? `${place.where} · ${where}` : place.where });
const none = <V>(value: V): Merged<V> => ({ value, conflicts: [], leftOut: [] });

// One part: the side that changed it, or the change both made alike; both
// otherwise keep the writer's, named.
function one<V>(loaded: V, mine: V, stored: V, place: Place, say: (value: V) => string): Merged<V> {
  if (sameValue(mine, loaded)) return none(stored);
  if (sameValue(stored, loaded) || sameValue(stored, mine)) return none(mine);
  return { value: mine, conflicts: [{ ...place, stored: say(stored) }], leftOut: [] };
}

// An object's members one by one; a member all three hold merges by `inner`
// where both changed it, and the members `deep` names whatever changed.
function members(loaded: unknown, mine: unknown, stored: unknown, place: Place,
  inner: (key: string, loaded: unknown, mine: unknown, stored: unknown) => Merged<unknown>,
  placeOf: (key: string) => Place, say: (key: string, value: unknown) => string, deep: string[] = []): Merged<unknown> {
  if (!isObject(mine) || !isObject(stored) || !(isObject(loaded) || loaded === undefined)) {
    return one(loaded, mine, stored, place, (found) => say('', found));
  }
  const out: Merged<Values> = none({});
  const keys = [...new Set([...Object.keys(stored), ...Object.keys(mine), ...Object.keys(loaded ?? {})])];
  for (const key of keys) {
    const inL = has(loaded, key); const inM = has(mine, key); const inS = has(stored, key);
    const l = member(loaded, key); const m = mine[key]; const s = stored[key];
    const same = (a: unknown, inA: boolean, b: unknown, inB: boolean) => (inA && inB ? sameValue(a, b) : inA === inB);
    const both = () => {
      const merged = inner(key, l, m, s);
      out.conflicts.push(...merged.conflicts);
      out.leftOut.push(...merged.leftOut);
      if (merged.value !== undefined) out.value[key] = merged.value;
    };
    if (deep.includes(key) && inL && inM && inS) {
      both();
    } else if (same(m, inM, l, inL)) {
      if (inS) out.value[key] = s;
    } else if (same(s, inS, l, inL) || same(s, inS, m, inM)) {
      if (inM) out.value[key] = m;
    } else if (inL && inM && inS) {
      both();
    } else {
      if (inM) out.value[key] = m;
      out.conflicts.push({ ...placeOf(key), stored: inS ? say(key, s) : t('website.merge.removed') });
    }
  }
  return out;
}

const member = (value: unknown, key: string): unknown => (isObject(value) ? value[key] : undefined);

function fieldName(name: string): string {
  return hasMessage(`website.field.${name}`) ? t(`website.field.${name}`) : name;
}

// A field's stored value in words.
function valueWords(field: string, value: unknown): string {
  if (value === undefined) return t('website.merge.removed');
  if (typeof value === 'string') {
    if (hasMessage(`website.option.${field}.${value}`)) return t(`website.option.${field}.${value}`);
    return value.trim() || t('website.merge.empty');
  }
  if (Array.isArray(value)) return value.map((item) => (isObject(item) ? Object.values(item).filter((v) => typeof v === 'string' && v.trim()).join(' · ') : valueWords(field, item))).join('\n');
  if (isObject(value)) return t('website.merge.empty');
  return String(value);
}

// A block in words: its kind and its texts.
function blockWords(block: WebsiteBlock | undefined): string {
  if (!block) return t('website.merge.removed');
  const texts = (BLOCK_FIELDS[block.type] ?? []).filter(([, kind]) => kind === 'text' || kind === 'area')
    .map(([name]) => text(block.props[name]).trim()).filter(Boolean);
  return texts.join(' · ') || t('website.merge.empty');
}

// The next key none of the lists holds for an element both sides added
// under one: "page-1" → "page-2", "pricing" → "pricing-2".
export function freeKey(key: string, taken: (candidate: string) => boolean): string {
  const stem = /^(.+)-\d+$/.exec(key)?.[1] ?? key;
  for (let n = 2; ; n += 1) {
    if (!taken(`${stem}-${n}`)) return `${stem}-${n}`;
  }
}

interface KeyedRules<E> {
  keyOf: (element: E) => string;
  element: (loaded: E, mine: E, stored: E, place: Place) => Merged<E>;
  rekey?: (element: E, key: string) => E;
  // Told of each writer's element given a key of its own.
  rekeyed?: (from: string, to: string) => void;
  placeOf: (key: string, element: E) => Place;
  words: (element: E | undefined) => string;
  listWords: (list: E[] | undefined) => string;
  // The list in words, where its order is named; the place's own words otherwise.
  listName?: string;
  keepLeftOut?: boolean;
}

// A list whose elements have keys of their own, merged element by element.
function keyed<E>(loaded: E[] | undefined, mine: E[] | undefined, stored: E[] | undefined, place: Place, rules: KeyedRules<E>): Merged<E[]> {
  const lists = [loaded ?? [], mine ?? [], stored ?? []];
  const maps = lists.map((list) => new Map(list.map((item) => [rules.keyOf(item), item])));
  // Without a key of its own for each element, the list is one part.
  if (lists.some((list, i) => list.some((item) => !rules.keyOf(item)) || maps[i].size !== list.length)) {
    return one(loaded, mine, stored, place, rules.listWords) as Merged<E[]>;
  }
  const [b, m, s] = maps;
  const mineKeys = lists[1].map(rules.keyOf);
  const out: Merged<E[]> = none([]);
  const result = new Map<string, E>();
  const all = [...new Set([...lists[0], ...lists[1], ...lists[2]].map(rules.keyOf))];
  const taken = (key: string) => all.includes(key) || result.has(key);
  for (const key of all) {
    const lb = b.get(key); const lm = m.get(key); const ls = s.get(key);
    if (rules.keepLeftOut && lb !== undefined && lm !== undefined && ls === undefined) {
      // Left out of the other version, kept as the writer has it, and named.
      result.set(key, lm);
      out.leftOut.push(rules.placeOf(key, lm).part);
    } else if (sameValue(lm, lb)) {
      if (ls !== undefined) result.set(key, ls);
    } else if (sameValue(ls, lb) || sameValue(ls, lm)) {
      if (lm !== undefined) result.set(key, lm);
    } else if (lb === undefined && lm !== undefined && ls !== undefined && rules.rekey) {
      // Both added an element under one key: two elements, each its own key.
      const own = freeKey(key, taken);
      result.set(key, ls);
      result.set(own, rules.rekey(lm, own));
      // The writer's goes right after the stored one, wherever that goes.
      mineKeys.splice(mineKeys.indexOf(key) + 1, 0, own);
      rules.rekeyed?.(key, own);
    } else if (lb !== undefined && lm !== undefined && ls !== undefined) {
      const inner = rules.element(lb, lm, ls, rules.placeOf(key, lm));
      out.conflicts.push(...inner.conflicts);
      out.leftOut.push(...inner.leftOut);
      result.set(key, inner.value);
    } else {
      // Removed on one side, changed on the other: the writer's way stays.
      if (lm !== undefined) result.set(key, lm);
      out.conflicts.push({ ...rules.placeOf(key, (lm ?? ls ?? lb)!), stored: rules.words(ls) });
    }
  }
  const keyLists = [lists[0].map(rules.keyOf), mineKeys, lists[2].map(rules.keyOf)];
  const common = (keys: string[]) => keys.filter((key) => b.has(key) && m.has(key) && s.has(key));
  const [ob, om, os] = keyLists.map(common);
  const mineMoved = !sameValue(om, ob);
  const theirsMoved = !sameValue(os, ob);
  if (mineMoved && theirsMoved && !sameValue(om, os)) {
    out.conflicts.push({ part: `${place.part}/order`, where: t('website.merge.order', { where: rules.listName ?? place.where }), stored: rules.listWords(stored) });
  }
  const lead = mineMoved ? keyLists[1] : keyLists[2];
  const other = mineMoved ? keyLists[2] : keyLists[1];
  const order = lead.filter((key) => result.has(key));
  // What only the other side has goes after the element it follows there.
  other.forEach((key, i, keys) => {
    if (!result.has(key) || order.includes(key)) return;
    let spot = 0;
    for (let j = i - 1; j >= 0; j -= 1) {
      const found = order.indexOf(keys[j]);
      if (found >= 0) {
        spot = found + 1;
        break;
      }
    }
    order.splice(spot, 0, key);
  });
  out.value = order.map((key) => result.get(key)!);
  return out;
}

// A block's items: by the item's own id where every item has one; by place
// where no side changed how many there are (the sign of items edited in
// place; it can also mean one removed and another added in one save, whose
// fields then meet the fields of the item that was there, so a field both
// changed is still named); else the list is one part.
// `place` is the list's, `each` the base of its items' (the block's, without the list's name).
function items(loaded: unknown, mine: unknown, stored: unknown, place: Place, each: Place): Merged<unknown> {
  const say = (list: unknown) => valueWords('items', list);
  if (!Array.isArray(loaded) || !Array.isArray(mine) || !Array.isArray(stored)) return one(loaded, mine, stored, place, say);
  const item = (l: unknown, m: unknown, s: unknown, itemPlace: Place) =>
    members(l, m, s, itemPlace, (key, fl, fm, fs) => one(fl, fm, fs, at(itemPlace, key, fieldName(key)), (v) => valueWords(key, v)),
      (key) => at(itemPlace, key, fieldName(key)), valueWords) as Merged<Values>;
  const idOf = (found: unknown) => text(member(found, 'id'));
  const keyedAll = [loaded, mine, stored].every((list) => list.every((found) => idOf(found)) && new Set(list.map(idOf)).size === list.length);
  if (keyedAll) {
    return keyed(loaded as Values[], mine as Values[], stored as Values[], place, {
      keyOf: idOf, element: item,
      placeOf: (key, found) => at(each, key, t('website.merge.item', { n: (mine as Values[]).indexOf(found) + 1 || key })),
      words: (found) => (found ? valueWords('items', [found]) : t('website.merge.removed')), listWords: say,
    });
  }
  if (loaded.length !== mine.length || loaded.length !== stored.length) return one(loaded, mine, stored, place, say);
  const out: Merged<unknown[]> = none([]);
  loaded.forEach((l, i) => {
    const merged = item(l, mine[i], stored[i], at(each, String(i), t('website.merge.item', { n: i + 1 })));
    out.conflicts.push(...merged.conflicts);
    out.value.push(merged.value);
  });
  return out;
}

// A block both changed: by its fields, its items by item. A block whose kind
// one side changed is one part.
function block(loaded: WebsiteBlock, mine: WebsiteBlock, stored: WebsiteBlock, place: Place): Merged<WebsiteBlock> {
  if (!sameValue(loaded.type, mine.type) || !sameValue(loaded.type, stored.type)) return one(loaded, mine, stored, place, blockWords);
  return members(loaded, mine, stored, place, (key, l, m, s) => {
    if (key !== 'props') return one(l, m, s, at(place, key), (v) => valueWords(key, v));
    return members(l, m, s, place, (field, fl, fm, fs) => (field === 'items'
      ? items(fl, fm, fs, at(place, field, fieldName(field)), at(place, field))
      : one(fl, fm, fs, at(place, field, fieldName(field)), (v) => valueWords(field, v))),
    (field) => at(place, field, fieldName(field)), valueWords);
  }, (key) => at(place, key), valueWords) as Merged<WebsiteBlock>;
}

function blocks(loaded: WebsiteBlock[] | undefined, mine: WebsiteBlock[] | undefined, stored: WebsiteBlock[] | undefined,
  place: Place, options: Options): Merged<WebsiteBlock[]> {
  return keyed(loaded, mine, stored, place, {
    keyOf: (found) => text(found.props?.id), element: block,
    rekey: (found, id) => ({ ...found, props: { ...found.props, id } }),
    placeOf: (id, found) => at(place, id, t(`website.block.${found.type}`)),
    words: blockWords, listWords: (list) => (list ?? []).map(blockWords).join('\n'), keepLeftOut: options.keepLeftOut,
    listName: t('website.merge.blocksOf', { page: place.where }),
  });
}

// A root: its props (the settings) each on its own.
function root(loaded: unknown, mine: unknown, stored: unknown, place: Place, named: (key: string) => string): Merged<unknown> {
  const say = (key: string, found: unknown) => valueWords(key, found);
  return members(loaded, mine, stored, place, (key, l, m, s) => (key === 'props'
    ? members(l, m, s, place, (prop, pl, pm, ps) => one(pl, pm, ps, at(place, prop, named(prop)), (v) => say(prop, v)),
      (prop) => at(place, prop, named(prop)), say)
    : one(l, m, s, at(place, key), (v) => say(key, v))), (key) => at(place, key), say);
}

const settingName = (key: string) => (hasMessage(`website.${key}`) ? t(`website.${key}`) : key);

type SitePage = NonNullable<WebsiteData['pages']>[number];

function page(loaded: SitePage, mine: SitePage, stored: SitePage, place: Place): Merged<SitePage> {
  return members(loaded, mine, stored, place, (key, l, m, s) => {
    if (key === 'title') return one(l, m, s, at(place, key, t('website.pageTitle')), (v) => text(v));
    if (key !== 'data') return one(l, m, s, at(place, key), (v) => text(v));
    return members(l, m, s, place, (part, pl, pm, ps) => {
      if (part === 'root') return root(pl, pm, ps, at(place, 'root'), (prop) => prop);
      if (part === 'content') return blocks(pl as WebsiteBlock[], pm as WebsiteBlock[], ps as WebsiteBlock[], at(place, 'content'), {});
      return one(pl, pm, ps, at(place, part), (v) => valueWords(part, v));
    }, (part) => at(place, part), valueWords);
  }, (key) => at(place, key), (key, v) => valueWords(key, v)) as Merged<SitePage>;
}

// The writer's site `mine`, changed from `loaded`, merged with `stored`.
// `renamed`: the paths of the writer's pages that took another, each from its old one.
export function mergeSite(loaded: WebsiteData, mine: WebsiteData, stored: WebsiteData, options: Options = {}):
  { site: WebsiteData; conflicts: SiteConflict[]; leftOut: string[]; renamed: Record<string, string> } {
  const renamed: Record<string, string> = {};
  const home: Place = { part: '', where: t('website.home') };
  // A list the loaded version has none of is an empty one (a site never
  // saved has no further pages), as the server reads it.
  const lists = { ...loaded };
  for (const key of ['content', 'pages'] as const) {
    if (lists[key] === undefined && mine[key] !== undefined && stored[key] !== undefined) lists[key] = [];
  }
  loaded = lists;
  const merged = members(loaded, mine, stored, { part: '', where: '' }, (key, l, m, s) => {
    if (key === 'root') return root(l, m, s, { part: 'root', where: t('website.site') }, settingName);
    if (key === 'content') return blocks(l as WebsiteBlock[], m as WebsiteBlock[], s as WebsiteBlock[], { ...home, part: 'content' }, options);
    if (key === 'pages') {
      return keyed(l as SitePage[], m as SitePage[], s as SitePage[], { part: 'pages', where: t('website.pages') }, {
        keyOf: (found) => found.path, element: page,
        rekey: (found, path) => ({ ...found, path }),
        rekeyed: (from, to) => { renamed[from] = to; },
        placeOf: (path, found) => ({ part: `pages/${path}`, where: found.title || found.path }),
        words: (found) => (found ? found.title : t('website.merge.removed')),
        listWords: (list) => (list ?? []).map((found) => found.title).join(', '),
      });
    }
    return one(l, m, s, { part: key, where: key }, (v) => valueWords(key, v));
  }, (key) => ({ part: key, where: key }), valueWords, options.keepLeftOut ? ['content'] : []);
  return { site: merged.value as WebsiteData, conflicts: merged.conflicts, leftOut: merged.leftOut, renamed };
}

// The stored version where it differs from the writer's, in words: each part
// both changed, with the stored text of it.
export function conflictWords(conflicts: SiteConflict[]): string {
  return conflicts.map((conflict) => t('website.merge.line', { where: conflict.where, stored: conflict.stored })).join('\n');
}
