// The website's stored data as the editor changes it: the block kinds and
// their editable properties, a new block, a page's data, and an uploaded
// asset's address.
import type { WebsiteBlock, WebsiteData, WebsitePageData } from '../../api/types';

const ASSET_PREFIX = 'qorva-asset/';

type FieldKind = 'text' | 'area' | 'image' | 'number' | 'bool' | { options: string[] } | { items: [string, string] };

// The editable properties of each block kind, in the order the form shows them.
export const BLOCK_FIELDS: Record<string, [string, FieldKind][]> = {
  Hero: [['eyebrow', 'text'], ['title', 'text'], ['description', 'area'], ['primaryLabel', 'text'], ['primaryHref', 'text'],
    ['secondaryLabel', 'text'], ['secondaryHref', 'text']],
  FeatureGrid: [['title', 'text'], ['description', 'area'], ['items', { items: ['title', 'description'] }]],
  RichText: [['title', 'text'], ['body', 'area']],
  MarkdownContent: [['title', 'text'], ['description', 'area'], ['content', 'area']],
  CallToAction: [['title', 'text'], ['description', 'area'], ['buttonLabel', 'text'], ['buttonHref', 'text']],
  ImageBlock: [['src', 'image'], ['alt', 'text'], ['caption', 'text'], ['align', { options: ['center', 'left', 'right'] }],
    ['maxWidth', 'number'], ['enableLightbox', 'bool']],
  Stats: [['title', 'text'], ['description', 'area'], ['items', { items: ['value', 'label'] }]],
  Steps: [['title', 'text'], ['description', 'area'], ['items', { items: ['title', 'description'] }]],
  Faq: [['title', 'text'], ['description', 'area'], ['items', { items: ['question', 'answer'] }]],
  Quote: [['quote', 'area'], ['author', 'text'], ['role', 'text']],
  TwoColumn: [['eyebrow', 'text'], ['title', 'text'], ['body', 'area'], ['imageSrc', 'image'], ['imageAlt', 'text'],
    ['imagePosition', { options: ['right', 'left'] }], ['buttonLabel', 'text'], ['buttonHref', 'text']],
  Table: [['title', 'text'], ['description', 'area'], ['markdown', 'area']],
  Divider: [['spacing', { options: ['md', 'sm', 'lg'] }]],
};
export const BLOCK_KINDS = Object.keys(BLOCK_FIELDS);

export function newBlock(type: string, taken: Set<string>): WebsiteBlock {
  let n = 1;
  while (taken.has(`${type.toLowerCase()}-${n}`)) n += 1;
  const props: Record<string, unknown> = { id: `${type.toLowerCase()}-${n}` };
  for (const [name, kind] of BLOCK_FIELDS[type]) {
    if (kind === 'number') props[name] = 600;
    else if (kind === 'bool') props[name] = true;
    else if (typeof kind === 'object' && 'items' in kind) props[name] = [];
    else if (typeof kind === 'object') props[name] = kind.options[0];
    else props[name] = '';
  }
  return { type, props };
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// A copy that can be changed without touching the loaded answer.
export function clone<V>(value: V): V {
  return JSON.parse(JSON.stringify(value)) as V;
}

// -1 is the home page, 0… the further pages.
export function pageDataOf(site: WebsiteData, index: number): WebsitePageData {
  return index < 0 ? site : site.pages![index].data;
}

export function assetUrl(productId: number, src: string): string {
  return src.startsWith(ASSET_PREFIX) ? `/preview/${productId}/website-assets/${src.slice(ASSET_PREFIX.length)}` : src;
}
