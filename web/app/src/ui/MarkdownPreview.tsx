// Renders Markdown in a sandboxed frame: no script runs, and the policy lets
// the frame load nothing but inline styles and images, these only as data:
// or, when the text's images live on this server, from exactly its origin.
import { marked } from 'marked';
import { useMemo } from 'preact/hooks';
import { t } from '../i18n';
import { SandboxedFrame } from './SandboxedFrame';

const STYLE = `body{font-family:system-ui,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif;font-size:14px;line-height:1.6;color:#1f2933;margin:12px 16px}
pre{background:#f0f3f7;padding:8px;border-radius:6px;overflow:auto}code{font-family:ui-monospace,monospace}
a.link-elsewhere{color:inherit;text-decoration:underline dotted;cursor:not-allowed}img{max-width:100%}table{border-collapse:collapse}td,th{border:1px solid #dde3ea;padding:4px 8px}blockquote{margin:0;padding-left:12px;border-left:3px solid #dde3ea;color:#5f6b7a}`;

const OPENS_APART = new Set(['http:', 'https:', 'mailto:']);

// The links of the rendered text, in an inert copy (nothing in it loads or
// runs): a web address or a mail address opens in a tab of its own; a link
// within the text (#…) moves within the frame; any other (a path beside the
// chapter, another scheme) has no page the preview could show, and says so
// instead of loading this server's pages into the frame. Relative image
// paths are made absolute against `imageBase`, so no <base> moves the links.
function withLinks(body: string, imageBase: URL | null, elsewhere: string): string {
  if (typeof DOMParser === 'undefined') return body;
  const doc = new DOMParser().parseFromString(`<body>${body}</body>`, 'text/html');
  for (const image of doc.querySelectorAll('img[src]')) {
    const src = image.getAttribute('src') ?? '';
    if (imageBase && !/^[a-z][a-z0-9+.-]*:/i.test(src)) image.setAttribute('src', new URL(src, imageBase).href);
  }
  for (const link of doc.querySelectorAll('a[href]')) {
    const href = (link.getAttribute('href') ?? '').trim();
    if (href.startsWith('#')) continue;
    let opensApart = false;
    if (/^[a-z][a-z0-9+.-]*:/i.test(href)) {
      try {
        opensApart = OPENS_APART.has(new URL(href).protocol);
      } catch {
        opensApart = false;
      }
    }
    if (opensApart) {
      link.setAttribute('target', '_blank');
      link.setAttribute('rel', 'noopener noreferrer');
    } else {
      link.removeAttribute('href');
      link.setAttribute('class', 'link-elsewhere');
      link.setAttribute('title', `${elsewhere} (${href})`);
      link.setAttribute('aria-disabled', 'true');
    }
  }
  return doc.body.innerHTML;
}

// `imageBase`: the absolute address relative image paths resolve against
// (a chapter's folder on this server); its origin is the one images may come from.
export function markdownDocument(markdown: string, imageBase?: string): string {
  let images = 'data:';
  let base: URL | null = null;
  if (imageBase) {
    const address = new URL(imageBase);
    if (address.protocol === 'http:' || address.protocol === 'https:') {
      base = address;
      images = `data: ${address.origin}`;
    }
  }
  const body = withLinks(marked.parse(markdown, { async: false, gfm: true }) as string, base, t('preview.linkElsewhere'));
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${images}; style-src 'unsafe-inline'"><style>${STYLE}</style></head><body>${body}</body></html>`;
}

export function MarkdownPreview({ markdown, title, imageBase, testId }: { markdown: string; title: string; imageBase?: string; testId?: string }) {
  const doc = useMemo(() => markdownDocument(markdown, imageBase), [markdown, imageBase]);
  return <SandboxedFrame html={doc} title={title} testId={testId ?? 'markdown-preview'} links />;
}

// Where the images of a product's chapters are served: the docs preview
// serves the docs folder, and a chapter's images sit beside its file.
export function chapterImageBase(productId: number): string {
  return `${location.origin}/preview/${productId}/chapters/`;
}
