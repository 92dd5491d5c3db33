// Renders Markdown in a sandboxed frame: no script runs, and the policy lets
// the frame load nothing but inline styles and images, these only as data:
// or, when the text's images live on this server, from exactly its origin.
import { marked } from 'marked';
import { useMemo } from 'preact/hooks';
import { SandboxedFrame } from './SandboxedFrame';

const STYLE = `body{font-family:system-ui,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif;font-size:14px;line-height:1.6;color:#1f2933;margin:12px 16px}
pre{background:#f0f3f7;padding:8px;border-radius:6px;overflow:auto}code{font-family:ui-monospace,monospace}
img{max-width:100%}table{border-collapse:collapse}td,th{border:1px solid #dde3ea;padding:4px 8px}blockquote{margin:0;padding-left:12px;border-left:3px solid #dde3ea;color:#5f6b7a}`;

function attribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// `imageBase`: the absolute address relative image paths resolve against
// (a chapter's folder on this server); its origin is the one images may come from.
export function markdownDocument(markdown: string, imageBase?: string): string {
  const body = marked.parse(markdown, { async: false, gfm: true }) as string;
  let base = '';
  let images = 'data:';
  if (imageBase) {
    const address = new URL(imageBase);
    if (address.protocol === 'http:' || address.protocol === 'https:') {
      base = `<base href="${attribute(address.href)}">`;
      images = `data: ${address.origin}`;
    }
  }
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${images}; style-src 'unsafe-inline'">${base}<style>${STYLE}</style></head><body>${body}</body></html>`;
}

export function MarkdownPreview({ markdown, title, imageBase, testId }: { markdown: string; title: string; imageBase?: string; testId?: string }) {
  const doc = useMemo(() => markdownDocument(markdown, imageBase), [markdown, imageBase]);
  return <SandboxedFrame html={doc} title={title} testId={testId ?? 'markdown-preview'} />;
}

// Where the images of a product's chapters are served: the docs preview
// serves the docs folder, and a chapter's images sit beside its file.
export function chapterImageBase(productId: number): string {
  return `${location.origin}/preview/${productId}/chapters/`;
}
