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
  const render = (nodes: OutlineNodeView[]) => (
    <ul class="tree" role="group">
      {nodes.map((node) => (
        <li role="none">
          <div
            {...tree.itemProps(node)}
            aria-level={node.depth + 1}
            class="tree-node"
            data-testid="chapter-node"
            data-node-id={node.id}
            data-status={props.chapters.get(node.id)?.status ?? 'none'}
            data-selected={props.selected === node.id ? 'true' : undefined}
          >
            <span class="tree-title" onClick={() => props.onSelect(node.id)}>{node.title}</span>
            {statusBadge(props.chapters.get(node.id))}
          </div>
          {node.children.length > 0 && tree.isOpen(node) && render(node.children)}
        </li>
      ))}
    </ul>
  );
  return <div role="tree" aria-label={t('outline.tree')}>{render(props.nodes)}</div>;
}
