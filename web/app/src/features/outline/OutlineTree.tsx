// The outline as a tree to select, drag or step nodes in, with each node's
// level, change marker and exclusion; a stored version shows it read-only.
import { useState } from 'preact/hooks';
import type { OutlineNodeView } from '../../api/types';
import { levelKind } from './tree';
import { t } from '../../i18n';
import { Badge, Button, spaced, useTree } from '../../ui/components';

function changeBadge(kind: string) {
  if (kind === 'added') return <Badge kind="success">{t('outline.change.added')}</Badge>;
  if (kind === 'modified') return <Badge kind="warning">{t('outline.change.modified')}</Badge>;
  if (kind === 'removed') return <Badge kind="danger">{t('outline.change.removed')}</Badge>;
  return null;
}

export type DropPlace = 'before' | 'inside';

interface TreeProps {
  nodes: OutlineNodeView[];
  selected: number | null;
  readOnly: boolean;
  onSelect: (id: number) => void;
  onStep: (node: OutlineNodeView, direction: 'up' | 'down') => void;
  onDrop: (draggedId: number, target: OutlineNodeView, place: DropPlace) => void;
}

export function OutlineTree(props: TreeProps) {
  const [drop, setDrop] = useState<{ id: number; place: DropPlace } | null>(null);
  const tree = useTree(props.nodes, props.selected, props.onSelect);
  const renderNodes = (nodes: OutlineNodeView[], parent?: OutlineNodeView) => (
    <ul class="tree" {...tree.groupProps(parent)}>
      {nodes.map((node) => {
        const home = node.kind === 'home';
        return (
          // Keyed by node: a node moved up or down takes its element, and the
          // focus on its buttons, with it.
          <li role="none" key={node.id}>
            <div
              {...tree.itemProps(node)}
              class="tree-node"
              data-testid="outline-node"
              data-node-id={node.id}
              data-kind={node.kind}
              data-depth={node.depth}
              data-selected={props.selected === node.id ? 'true' : undefined}
              data-excluded={node.excluded ? 'true' : undefined}
              data-drop={drop?.id === node.id ? drop.place : undefined}
              draggable={!props.readOnly && !home}
              onDragStart={(event) => {
                event.dataTransfer?.setData('text/x-qorva-node', String(node.id));
                if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
              }}
              onDragOver={(event) => {
                if (props.readOnly) return;
                event.preventDefault();
                const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
                const place: DropPlace = event.clientY < box.top + box.height * 0.4 || node.depth >= 3 ? 'before' : 'inside';
                setDrop({ id: node.id, place });
              }}
              onDragLeave={() => setDrop(null)}
              onDrop={(event) => {
                event.preventDefault();
                const dragged = Number(event.dataTransfer?.getData('text/x-qorva-node'));
                const place = drop?.place ?? 'before';
                setDrop(null);
                if (dragged && dragged !== node.id) props.onDrop(dragged, node, place);
              }}
            >
              {tree.toggle(node)}
              {!props.readOnly && !home && <span class="tree-handle" aria-hidden="true">⋮⋮</span>}
              <span class="tree-title" id={tree.titleId(node)} onClick={() => props.onSelect(node.id)}>{node.title}</span>{' '}
              {/* What follows the title wraps below it where the row is narrow. The
                  facts are words apart, as the item's name reads them. */}
              <span class="tree-meta">
                <span class="tree-facts" id={tree.factsId(node)}>
                  {spaced([
                    <Badge>{t(`outline.kind.${levelKind(node)}`)}</Badge>,
                    changeBadge(node.changeKind),
                    node.excluded && <Badge>{t('outline.excluded')}</Badge>,
                    node.manual && <span class="small muted">{t('outline.manual')}</span>,
                  ])}
                </span>
                {!props.readOnly && !home && (
                  <>
                    <Button small variant="ghost" tabIndex={tree.innerTabIndex(node)} aria-label={t('outline.stepUp')} title={t('outline.stepUp')} data-step="up" onClick={() => props.onStep(node, 'up')}>↑</Button>
                    <Button small variant="ghost" tabIndex={tree.innerTabIndex(node)} aria-label={t('outline.stepDown')} title={t('outline.stepDown')} data-step="down" onClick={() => props.onStep(node, 'down')}>↓</Button>
                  </>
                )}
              </span>
            </div>
            {node.children.length > 0 && tree.isOpen(node) && renderNodes(node.children, node)}
          </li>
        );
      })}
    </ul>
  );
  return <div role="tree" aria-label={t('outline.tree')}>{renderNodes(props.nodes)}</div>;
}
