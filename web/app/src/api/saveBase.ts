// What a save was based on: the version of the view its editor loaded and
// the loaded values of the fields it changed. The server keeps another
// writer's change of another field and refuses (409, one of the conflict
// codes below) where both changed one field.
import { ApiError } from './client';
import type { SaveBase } from './types';

export type { SaveBase };

// JSON text with object members in name order, so two equal values compare
// equal whatever order their members were set in.
function stable(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(stable).join(',')}]`;
  if (value && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>).filter(([, member]) => member !== undefined);
    entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([key, member]) => `${JSON.stringify(key)}:${stable(member)}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

export function sameValue(a: unknown, b: unknown): boolean {
  return stable(a) === stable(b);
}

// The base of a save of `current` by an editor that loaded `loaded` at
// `version`. Where the form shows a field otherwise than the view holds it
// (an empty text for none), `stored` gives the view's own values: the
// server compares those with what it stores.
export function saveBase(version: string | null | undefined, loaded: Record<string, unknown>,
  current: Record<string, unknown>, stored: Record<string, unknown> = loaded): SaveBase {
  const baseFields: Record<string, unknown> = {};
  for (const key of new Set([...Object.keys(loaded), ...Object.keys(current)])) {
    if (!sameValue(loaded[key], current[key])) baseFields[key] = stored[key] ?? null;
  }
  // A view without a version yet (nothing stored) is saved from the empty
  // one: a save that names none is a script's, written unchecked.
  return { baseUpdatedAt: version ?? '', baseFields };
}

const CONFLICT_CODES = new Set(['product.website.conflict', 'blogArticle.conflict', 'outline.nodeConflict', 'product.conflict', 'model.conflict']);

// A save refused because the record changed since it was loaded.
export function isSaveConflict(failure: unknown): failure is ApiError {
  return failure instanceof ApiError && failure.status === 409 && CONFLICT_CODES.has(failure.code);
}

// "Keep mine": the writer's own changes saved over the version stored now.
// A field the writer changed since `loaded` is sent as typed, named changed
// from its stored value; every other field is sent as stored (`stored`, in
// the form's shape), so the save puts back nothing another writer changed
// since, whatever the form's copy of it still says. `storedRaw` gives the
// view's own values where the form shows them otherwise.
export function keepMine<T extends Record<string, unknown>>(version: string | null | undefined, loaded: T, current: T,
  stored: T, storedRaw: Record<string, unknown> = stored): { values: T; base: SaveBase } {
  const values: Record<string, unknown> = { ...current };
  const baseFields: Record<string, unknown> = {};
  for (const key of new Set([...Object.keys(loaded), ...Object.keys(current)])) {
    if (sameValue(loaded[key], current[key])) values[key] = stored[key];
    else baseFields[key] = storedRaw[key] ?? null;
  }
  return { values: values as T, base: { baseUpdatedAt: version ?? '', baseFields } };
}

// Another version of a record came in (a reload, an answer that carries the
// record) while the form holds `current`, taken from `loaded`. A field the
// writer has not changed takes the new stored value; a field the writer
// changed keeps the writer's text, and where the stored value moved too, to
// another text, both changed it: that field is a conflict, shown as a save's
// is. `loaded` becomes the stored value wherever the two now agree, so a
// later save names as changed only what the writer changed, and still meets
// the conflict where both did. `own`: what this tab's last save sent; a
// stored value that is just that is the tab's own save (its answer coming
// after the writer typed on), never another writer's change.
export interface StoredMerge<T> { values: T; loaded: T; conflicts: string[] }
export function mergeStored<T extends Record<string, unknown>>(loaded: T, current: T, stored: T,
  own: Partial<T> = {}): StoredMerge<T> {
  const values: Record<string, unknown> = { ...current };
  const base: Record<string, unknown> = { ...loaded };
  const conflicts: string[] = [];
  for (const key of new Set([...Object.keys(loaded), ...Object.keys(stored)])) {
    const mineChanged = !sameValue(loaded[key], current[key]);
    if (!mineChanged) {
      values[key] = stored[key];
      base[key] = stored[key];
    } else if (sameValue(stored[key], current[key]) || (key in own && sameValue(stored[key], own[key]))) {
      // Stored as typed, or as this tab saved it before typing on.
      base[key] = stored[key];
    } else if (!sameValue(stored[key], loaded[key])) conflicts.push(key);
  }
  return { values: values as T, loaded: base as T, conflicts };
}

// A save that failed with no answer from the server (the connection went, a
// gateway gave up): it may have been stored all the same, and a version that
// holds just what it sent is then the writer's own, not another writer's.
export function mayHaveBeenStored(failure: unknown): boolean {
  if (!(failure instanceof ApiError)) return true;
  return failure.status === 0 || failure.status === 502 || failure.status === 504;
}

// Whether `stored` holds this tab's own save `sent` (made from `loaded`):
// every field the save changed is stored as sent.
export function holdsOwnSave(loaded: Record<string, unknown>, sent: Record<string, unknown>, stored: Record<string, unknown>): boolean {
  return Object.keys(sent).every((key) => sameValue(sent[key], loaded[key]) || sameValue(sent[key], stored[key]));
}
