// Another item of a page's tree opens in the page's panel: a text typed
// there and not saved asks first (the guard's question for another item),
// and on a narrow screen the panel, far below the tree, is brought into
// view. The item already open is only brought into view again.
import { useBringIntoView } from './useBringIntoView';
import { leaveThen } from './unsaved';

export function useItemChoice(selected: number | null, select: (id: number) => void) {
  const panel = useBringIntoView<HTMLDivElement>();
  const choose = (id: number) => {
    if (id === selected) {
      panel.reveal();
      return;
    }
    leaveThen(() => {
      select(id);
      panel.reveal();
    }, undefined, 'item');
  };
  return { panel, choose };
}
