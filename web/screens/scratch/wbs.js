// The WBS tree of a scratch project beside its chart: every node with its
// full code, name and number of activities; for writers the tools of the
// selected node (a branch under it, renaming and re-coding, moving up and
// down, in and out or under another node, deleting after the counts of
// what goes with it) and a new top-level node. RELOAD() reads the project
// again; EDIT(run) runs a change that recalculates it.
import { call, showNotice } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { button, confirmDialog, field, form, input, openDialog, select, textOrNull } from '../../lib/ui.js';
import { childrenOf, indent, moveDown, moveUp, nodeLabel, outdent, parentChoices } from './tree.js';

export function createTree({ projectId, writer, edit, reload, nodes }) {
  let selected = null;
  const list = h('ol', { class: 'wbs-list', id: 'wbs-list', role: 'tree' });
  const tools = h('div', { class: 'wbs-tools', id: 'wbs-tools' });
  const element = h(
    'aside',
    { class: 'wbs-tree', id: 'wbs-tree' },
    h(
      'header',
      { class: 'wbs-head' },
      h('h2', {}, 'هيكل WBS'),
      writer
        ? button('عنصر جديد', () => openNodeDialog(null), { iconName: 'plus', id: 'wbs-add-top', kind: 'ghost' })
        : null,
    ),
    writer ? tools : null,
    list,
  );

  const byId = (id) => nodes().find((n) => n.id === id) ?? null;

  function draw() {
    if (selected != null && !byId(selected)) selected = null;
    const all = nodes();
    fill(
      list,
      all.length
        ? all.map((n) =>
            h(
              'li',
              {
                class: n.id === selected ? 'wbs-node selected' : 'wbs-node',
                role: 'treeitem',
                'data-id': n.id,
                'data-code': n.full_code,
                style: { paddingInlineStart: `${8 + n.level * 16}px` },
                onclick: () => choose(n.id),
                ondblclick: () => writer && openNodeDialog(n.parent_id ?? null, n),
              },
              h('span', { class: 'code wbs-code' }, n.full_code),
              h('span', { class: 'wbs-name' }, n.name),
              h(
                'span',
                { class: 'wbs-count', title: `${n.activities} نشاط مباشرة، ${n.total_activities} مع الفروع` },
                String(n.total_activities),
              ),
            ),
          )
        : h('li', { class: 'empty' }, 'لا عناصر بعد'),
    );
    drawTools();
  }

  function choose(id) {
    selected = id;
    draw();
  }

  function drawTools() {
    if (!writer) return;
    const n = selected != null ? byId(selected) : null;
    if (!n) {
      fill(tools, h('small', { class: 'wbs-hint' }, 'اختر عنصراً لتعديله أو نقله أو إضافة فرع تحته.'));
      return;
    }
    const all = nodes();
    const move = (label, iconName, place, id) =>
      button(label, () => moveTo(n, place), { iconName, iconOnly: true, id, kind: 'ghost' });
    const tool = (label, iconName, onclick, id, kind = 'ghost') => button(label, onclick, { iconName, id, kind });
    const up = move('إلى أعلى', 'up', moveUp(all, n.id), 'wbs-up');
    const down = move('إلى أسفل', 'down', moveDown(all, n.id), 'wbs-down');
    const inward = move('إلى داخل العنصر السابق', 'indent', indent(all, n.id), 'wbs-indent');
    const outward = move('إلى خارج العنصر الأب', 'outdent', outdent(all, n.id), 'wbs-outdent');
    up.disabled = !moveUp(all, n.id);
    down.disabled = !moveDown(all, n.id);
    inward.disabled = !indent(all, n.id);
    outward.disabled = !outdent(all, n.id);
    fill(
      tools,
      h('div', { class: 'wbs-selected' }, h('span', { class: 'code' }, n.full_code), ' ', n.name),
      h(
        'div',
        { class: 'wbs-buttons' },
        tool('فرع', 'plus', () => openNodeDialog(n.id), 'wbs-add-child'),
        tool('تعديل', 'edit', () => openNodeDialog(n.parent_id ?? null, n), 'wbs-edit'),
        up,
        down,
        inward,
        outward,
        button('نقل إلى…', () => openMoveDialog(n), {
          iconName: 'tree',
          iconOnly: true,
          id: 'wbs-move',
          kind: 'ghost',
        }),
        button('حذف العنصر', () => deleteNode(n), {
          iconName: 'trash',
          iconOnly: true,
          id: 'wbs-delete',
          kind: 'ghost danger',
        }),
      ),
    );
  }

  async function moveTo(n, place) {
    if (!place) return;
    const r = await call('wbs_move', { projectId, id: n.id, parent: place.parent, index: place.index });
    if (r === undefined) return;
    await reload();
  }

  // A new node under PARENT (null: at the top level), or NODE renamed.
  function openNodeDialog(parent, node = null) {
    const under = parent != null ? byId(parent) : null;
    const body = form(
      { id: 'wbs-node-form' },
      [
        h(
          'p',
          { class: 'dialog-note' },
          under ? ['تحت ', h('span', { class: 'code' }, under.full_code), ` — ${under.name}`] : 'في المستوى الأعلى',
        ),
        field('الاسم', input('name', { value: node?.name ?? '', required: true })),
        field(
          'الكود',
          input('code', {
            value: node?.code ?? '',
            required: Boolean(node),
            dir: 'ltr',
            placeholder: node ? '' : 'تلقائي',
          }),
          'كود هذا المستوى فقط، بلا نقطة؛ تُضاف النقطة بين المستويات تلقائياً.',
        ),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit' }, node ? 'حفظ' : 'إضافة'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const r = node
          ? await call('wbs_update', { projectId, id: node.id, name: data.name, code: data.code })
          : await call('wbs_add', { projectId, parent, name: data.name, code: textOrNull(data.code) });
        if (r === undefined) return;
        d.close();
        if (!node) selected = r;
        await reload();
        showNotice(node ? '✔ حُفظ عنصر WBS' : '✔ أُضيف عنصر WBS');
      },
    );
    const d = openDialog(node ? 'تعديل عنصر WBS' : 'عنصر WBS جديد', body, { id: 'wbs-node-dialog' });
  }

  // Under any node outside its own branch, at a chosen place.
  function openMoveDialog(n) {
    const parents = [{ value: '', label: 'المستوى الأعلى' }].concat(
      parentChoices(nodes(), n.id).map((p) => ({ value: p.id, label: nodeLabel(p, { indentBy: '\u00a0\u00a0' }) })),
    );
    const parentSelect = select('parent', parents, n.parent_id ?? '');
    const place = select('index', []);
    const places = () => {
      const parent = parentSelect.value === '' ? null : Number(parentSelect.value);
      const others = childrenOf(nodes(), parent).filter((c) => c.id !== n.id);
      fill(
        place,
        others.map((c, i) => h('option', { value: i }, `قبل ${c.full_code} — ${c.name}`)),
        h('option', { value: others.length, selected: true }, 'في الآخر'),
      );
    };
    parentSelect.addEventListener('change', places);
    places();
    const body = form(
      { id: 'wbs-move-form' },
      [
        field('العنصر الأب', parentSelect),
        field('المكان', place),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit' }, 'نقل'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const parent = data.parent === '' ? null : Number(data.parent);
        const r = await call('wbs_move', { projectId, id: n.id, parent, index: Number(data.index) });
        if (r === undefined) return;
        d.close();
        await reload();
      },
    );
    const d = openDialog(`نقل ${n.full_code} — ${n.name}`, body, { id: 'wbs-move-dialog' });
  }

  // The counts first; the deletion names the activity count it showed.
  async function deleteNode(n) {
    const info = await call('wbs_delete_info', { projectId, id: n.id });
    if (!info) return;
    const yes = await confirmDialog(
      'حذف عنصر WBS',
      `سيُحذف ${n.full_code} — ${n.name}: ${info.nodes} عنصر (مع فروعه) و${info.activities} نشاط بعلاقاتها وتقدّمها.`,
      'حذف',
    );
    if (!yes) return;
    await edit(() => call('wbs_delete', { projectId, id: n.id, confirmedActivities: info.activities }));
  }

  return {
    element,
    draw,
    get selected() {
      return selected;
    },
  };
}
