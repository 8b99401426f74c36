// The WBS tree's moves: each gives wbs_move's parent and place among the
// new parent's children counted without the node itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  branchIds,
  childrenOf,
  indent,
  moveDown,
  moveUp,
  nodeLabel,
  outdent,
  parentChoices,
} from '../screens/scratch/tree.js';

// 1 / 1.1 / 1.1.1 / 1.2 / 2 / 3, depth first as scratch_view lists them.
const node = (id, parent_id, level, full_code) => ({ id, parent_id, level, full_code, name: `عنصر ${full_code}` });
const tree = [
  node(10, null, 0, '1'),
  node(11, 10, 1, '1.1'),
  node(12, 11, 2, '1.1.1'),
  node(13, 10, 1, '1.2'),
  node(20, null, 0, '2'),
  node(30, null, 0, '3'),
];

test('children in their order, the branch under a node', () => {
  assert.deepEqual(
    childrenOf(tree, null).map((n) => n.id),
    [10, 20, 30],
  );
  assert.deepEqual(
    childrenOf(tree, 10).map((n) => n.id),
    [11, 13],
  );
  assert.deepEqual(childrenOf(tree, 12), []);
  assert.deepEqual([...branchIds(tree, 10)].sort(), [10, 11, 12, 13]);
  assert.deepEqual([...branchIds(tree, 13)], [13]);
  assert.deepEqual([...branchIds(tree, 99)], [99]);
});

test('moves among siblings, in and out', () => {
  const cases = [
    // [move, node, want]
    [moveUp, 20, { parent: null, index: 0 }],
    [moveUp, 10, null], // already first
    [moveDown, 20, { parent: null, index: 2 }], // after 3, counted without 2 itself
    [moveDown, 30, null], // already last
    [moveDown, 11, { parent: 10, index: 1 }],
    [indent, 20, { parent: 10, index: 2 }], // last child of 1, after 1.1 and 1.2
    [indent, 13, { parent: 11, index: 1 }], // after 1.1.1
    [indent, 10, null], // no sibling before it
    [indent, 12, null],
    [outdent, 12, { parent: 10, index: 1 }], // right after 1.1
    [outdent, 13, { parent: null, index: 1 }], // right after 1
    [outdent, 30, null], // already at the top
    [moveUp, 99, null], // not in the tree
  ];
  for (const [move, id, want] of cases) assert.deepEqual(move(tree, id), want, `${move.name} ${id}`);
});

test('a node moves under any node outside its own branch', () => {
  assert.deepEqual(
    parentChoices(tree, 11).map((n) => n.id),
    [10, 13, 20, 30],
  );
  assert.equal(nodeLabel(tree[2]), '    1.1.1 — عنصر 1.1.1');
});
