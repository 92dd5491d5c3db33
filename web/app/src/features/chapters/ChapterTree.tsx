// The outline on the chapter page, each node with its chapter's state.
import type { ChapterView, OutlineNodeView } from '../../api/types';
import { statusBadge } from './chapterStatus';
import { t } from '../../i18n';
import { useTree } from '../../ui/components';

export function ChapterTree(props: {
  nodes: OutlineNodeView[];
  chapters: Map<number, ChapterView>;
  selected: number | null;
  onSelect: (id: number) => void;
}) {
  const tree = useTree(props.nodes, props.selected, props.onSelect);
  const render = (nodes: OutlineNodeView[], parent?: OutlineNodeView) => (
    <ul class="tree" {...tree.groupProps(parent)}>
      {nodes.map((node) => (
        <li role="none" key={node.id}>
          <div
            {...tree.itemProps(node)}
            class="tree-node"
            data-testid="chapter-node"
            data-node-id={node.id}
            data-status={props.chapters.get(node.id)?.status ?? 'none'}
            data-selected={props.selected === node.id ? 'true' : undefined}
          >
            {tree.toggle(node)}
            <span class="tree-title" id={tree.titleId(node)} onClick={() => props.onSelect(node.id)}>{node.title}</span>{' '}
            <span class="tree-meta tree-facts" id={tree.factsId(node)}>{statusBadge(props.chapters.get(node.id))}</span>
          </div>
          {node.children.length > 0 && tree.isOpen(node) && render(node.children, node)}
        </li>
      ))}
    </ul>
  );
  return <div role="tree" aria-label={t('outline.tree')}>{render(props.nodes)}</div>;
}
