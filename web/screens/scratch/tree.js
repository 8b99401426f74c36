// The WBS tree of a project built from scratch, as scratch_view lists it
// (depth first, each node followed by its whole branch), and the moves the
// tree's buttons make. A move is what wbs_move takes: the new parent (null
// for the top level) and the place among that parent's children counted
// without the node itself. No DOM here.

// The children of PARENT (null: the top-level nodes), in their order.
export function childrenOf(nodes, parent) {
  return nodes.filter((n) => (n.parent_id ?? null) === parent);
}

// The node ID with every node under it.
export function branchIds(nodes, id) {
  const out = new Set([id]);
  // Depth first: the branch is the run of deeper nodes right after the node.
  const at = nodes.findIndex((n) => n.id === id);
  if (at < 0) return out;
  for (let i = at + 1; i < nodes.length && nodes[i].level > nodes[at].level; i++) out.add(nodes[i].id);
  return out;
}

function placeOf(nodes, id) {
  const node = nodes.find((n) => n.id === id);
  if (!node) return null;
  const parent = node.parent_id ?? null;
  const siblings = childrenOf(nodes, parent);
  return { node, parent, siblings, index: siblings.findIndex((n) => n.id === id) };
}

// One place earlier among its siblings; null for the first.
export function moveUp(nodes, id) {
  const p = placeOf(nodes, id);
  if (!p || p.index <= 0) return null;
  return { parent: p.parent, index: p.index - 1 };
}

// One place later among its siblings; null for the last.
export function moveDown(nodes, id) {
  const p = placeOf(nodes, id);
  if (!p || p.index < 0 || p.index >= p.siblings.length - 1) return null;
  return { parent: p.parent, index: p.index + 1 };
}

// Under the sibling before it, as that sibling's last child; null for a
// first child.
export function indent(nodes, id) {
  const p = placeOf(nodes, id);
  if (!p || p.index <= 0) return null;
  const before = p.siblings[p.index - 1];
  return { parent: before.id, index: childrenOf(nodes, before.id).length };
}

// Out of its parent, right after it; null at the top level.
export function outdent(nodes, id) {
  const p = placeOf(nodes, id);
  if (!p || p.parent === null) return null;
  const up = placeOf(nodes, p.parent);
  return { parent: up.parent, index: up.index + 1 };
}

// The nodes a node may be moved under: every node outside its own branch.
export function parentChoices(nodes, id) {
  const mine = branchIds(nodes, id);
  return nodes.filter((n) => !mine.has(n.id));
}

// The label of a node in lists: its full code and name, indented by level.
export function nodeLabel(node, { indentBy = '  ' } = {}) {
  return `${indentBy.repeat(node.level)}${node.full_code} — ${node.name}`;
}
