// Renders Markdown in a sandboxed frame: no script runs, and the policy lets
// the frame load nothing but inline styles and data: images.
import { marked } from 'marked';
import { useMemo } from 'preact/hooks';

const STYLE = `body{font-family:system-ui,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif;font-size:14px;line-height:1.6;color:#1f2933;margin:12px 16px}
pre{background:#f0f3f7;padding:8px;border-radius:6px;overflow:auto}code{font-family:ui-monospace,monospace}
img{max-width:100%}table{border-collapse:collapse}td,th{border:1px solid #dde3ea;padding:4px 8px}blockquote{margin:0;padding-left:12px;border-left:3px solid #dde3ea;color:#5f6b7a}`;

export function markdownDocument(markdown: string): string {
  const body = marked.parse(markdown, { async: false, gfm: true }) as string;
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'"><style>${STYLE}</style></head><body>${body}</body></html>`;
}

export function MarkdownPreview({ markdown, title }: { markdown: string; title: string }) {
  const doc = useMemo(() => markdownDocument(markdown), [markdown]);
  return <iframe class="preview-frame" title={title} sandbox="" srcdoc={doc} data-testid="markdown-preview" />;
}
