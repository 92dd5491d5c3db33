// The page folders as the navigation shows them, and the links between them.

export interface NavItem {
  folder: string;
  label: string; // message key
  group: 'work' | 'site' | 'settings';
  ready: boolean; // false: the page only says that it is not available yet
}

export const NAV_ITEMS: NavItem[] = [
  { folder: 'projects', label: 'nav.projects', group: 'work', ready: true },
  { folder: 'project-overview', label: 'nav.projectOverview', group: 'work', ready: true },
  { folder: 'document-preparation', label: 'nav.documentPreparation', group: 'work', ready: true },
  { folder: 'document-creation', label: 'nav.documentCreation', group: 'work', ready: true },
  { folder: 'document-generation', label: 'nav.documentGeneration', group: 'work', ready: true },
  { folder: 'preview', label: 'nav.preview', group: 'site', ready: true },
  { folder: 'website', label: 'nav.website', group: 'site', ready: true },
  { folder: 'blog-articles', label: 'nav.blogArticles', group: 'site', ready: true },
  { folder: 'admin/publishing', label: 'nav.publishing', group: 'site', ready: true },
  { folder: 'admin/environment', label: 'nav.environment', group: 'settings', ready: true },
  { folder: 'account', label: 'nav.account', group: 'settings', ready: true },
];

const STORAGE_KEY = 'qorva.productId';

function parseId(text: string | null): number | null {
  if (!text || !/^\d+$/.test(text)) return null;
  const id = Number(text);
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

// The product the pages work on: from the address first, then the last one chosen.
export function currentProductId(): number | null {
  const fromUrl = parseId(new URLSearchParams(location.search).get('productId'));
  if (fromUrl !== null) {
    rememberProduct(fromUrl);
    return fromUrl;
  }
  try {
    return parseId(localStorage.getItem(STORAGE_KEY));
  } catch {
    return null;
  }
}

export function rememberProduct(id: number | null): void {
  try {
    if (id === null) localStorage.removeItem(STORAGE_KEY);
    else localStorage.setItem(STORAGE_KEY, String(id));
  } catch {
    // storage unavailable: the address still carries the product
  }
}

export function pageHref(folder: string, productId?: number | null): string {
  const base = folder === '' ? '/' : `/${folder}/`;
  return productId ? `${base}?productId=${productId}` : base;
}

export function currentFolder(): string {
  return document.body.dataset.page ?? '';
}
