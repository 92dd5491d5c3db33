// The outline's nodes as a list and by level, for every card that shows or picks them.
import type { OutlineNodeView } from '../../api/types';

// The kind a new child gets follows from the level (stored kinds of generated
// nodes may be other words, such as "section").
export function childKindOf(node: OutlineNodeView): string | undefined {
  if (node.kind === 'home') return 'module';
  return node.depth === 1 ? 'feature' : node.depth === 2 ? 'scenario' : undefined;
}

// The level a node stands at, whatever word its stored kind uses (the agent
// may answer "section" or "page" at any depth).
export function levelKind(node: OutlineNodeView): string {
  if (node.kind === 'home' || node.depth <= 0) return node.kind;
  return node.depth === 1 ? 'module' : node.depth === 2 ? 'feature' : 'scenario';
}

// Every node of the tree, each before its children, in the outline's order.
export function flatten(nodes: OutlineNodeView[], out: OutlineNodeView[] = []): OutlineNodeView[] {
  for (const node of nodes) {
    out.push(node);
    flatten(node.children, out);
  }
  return out;
}

// The deepest level the outline holds: a scenario takes no children.
export const MAX_DEPTH = 3;

function height(node: OutlineNodeView): number {
  return 1 + Math.max(0, ...node.children.map(height));
}

// The nodes `node` may be moved under (null: the top level), in the outline's
// order: never itself, one of its own, the home page, or a node too deep to
// take it with everything under it.
export function moveTargets(nodes: OutlineNodeView[], node: OutlineNodeView): (OutlineNodeView | null)[] {
  const own = new Set(flatten([node]).map((each) => each.id));
  const tall = height(node);
  const targets: (OutlineNodeView | null)[] = [null];
  for (const each of flatten(nodes)) {
    if (own.has(each.id) || each.kind === 'home' || each.changeKind === 'removed') continue;
    if (each.depth + tall <= MAX_DEPTH) targets.push(each);
  }
  return targets;
}
