// A frame showing a document of its own with no rights at all: no script
// runs and its origin is opaque, so nothing in it reaches this page.
//
// A changed document gets a new frame, never a new srcdoc on the same one:
// Chromium can leave a sandboxed frame whose srcdoc changes while the one
// before is still loading (a frame made and filled at once) showing
// nothing for good, its elements without boxes although their text is there.
//
// With `links`, a link marked to open apart (target="_blank") opens in a tab
// of its own, which is no longer held by the frame's sandbox; the frame
// itself still runs nothing.
export function SandboxedFrame({ html, title, testId, links }: { html: string; title: string; testId: string; links?: boolean }) {
  return <iframe key={html} class="preview-frame" title={title} sandbox={links ? 'allow-popups allow-popups-to-escape-sandbox' : ''}
    srcdoc={html} data-testid={testId} />;
}
