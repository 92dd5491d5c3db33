// Every action that replaces, removes, cancels or discards what the writer
// has: each asks first through `useConfirm`, which takes only an id of this
// list, and the button that starts it carries the id (`asks(id)`), so the
// browser test that walks this list reaches every one of them. A new action
// of that kind joins the list, and the walk then fails until it is tried too.
export const DESTRUCTIVE_ACTIONS = [
  'chapter.copyOver',
  'chapter.discardDraft',
  'outline.clearMarkers',
  'exploration.cancelNode',
  'chat.discardProposal',
  'website.discardDraft',
  'website.removeLeftOut',
  'website.removePage',
  'website.removeBlock',
  'website.removeItem',
  'page.leaveUnsaved',
  'chapter.acceptOverEdits',
  'model.delete',
  'package.delete',
  'blog.delete',
  'outline.deleteNode',
  'product.delete',
  'explorationBatch.cancel',
  'extraction.replaceOutline',
  'publishing.removeDomain',
  'publishing.releaseSubdomain',
  'publishing.withdraw',
  'publishing.rollback',
  'chapter.cancelGeneration',
  'chapter.batchCancel',
  'extraction.cancel',
  'clone.cancel',
  'screenshotRefresh.cancel',
] as const;

export type DestructiveAction = (typeof DESTRUCTIVE_ACTIONS)[number];

// The marks on the button that starts `action`: the id the walk finds it by,
// and, where it always asks, that it opens a dialog.
export function asks(action: DestructiveAction, always = true): Record<string, string> {
  return always ? { 'data-asks': action, 'aria-haspopup': 'dialog' } : { 'data-asks': action };
}
