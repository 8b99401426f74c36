// The company template, for administrators: its versions with their status
// and the projects made from each; one version shown in full. The draft's
// activities (name, department, executor, durations) and links (kind, lag,
// switched off) are edited in place; its differences from the published
// version, its effect on the length of every villa model, publishing it
// and discarding it. Other versions are read only.
import { call, clearError, showError, showNotice } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import {
  askToDrop,
  button,
  confirmDialog,
  dateInput,
  datesOf,
  empty,
  field,
  form,
  input,
  openDialog,
  select,
  table,
} from '../../lib/ui.js';
import {
  BASEMENT,
  ROOF,
  STATUS,
  activityEdit,
  changeText,
  durText,
  filterActivities,
  filterRelations,
  relationText,
} from './model.js';
import { forgetInput, newerInput, typedIn } from '../../lib/unsaved.js';

const KINDS = ['FS', 'SS', 'FF', 'SF'].map((k) => ({ value: k, label: k }));
const PARTS = [
  ['activities', 'الأنشطة'],
  ['relations', 'العلاقات'],
  ['diff', 'الفروق'],
  ['impact', 'الأثر على النماذج'],
];

export async function mount(root) {
  await loadStyle(new URL('./templates.css', import.meta.url));
  let overview = await call('template_overview');
  if (!overview) return;
  let shownId = overview.draft_id ?? overview.published_id;
  let view = null;
  let part = 'activities';
  let impactStart = today();

  const versions = h('div', { class: 'table-holder', id: 'template-versions' });
  // Shown once a version is read: an empty card says nothing.
  const detail = h('section', { class: 'card-section template-detail', id: 'template-detail', hidden: true });
  const newDraft = button('مسودة جديدة', createDraft, { kind: 'primary', iconName: 'plus', id: 'new-draft' });

  const isDraft = () => view && view.info.id === overview.draft_id;
  const info = (id) => overview.templates.find((t) => t.id === id);

  function drawVersions() {
    newDraft.hidden = overview.draft_id != null;
    fill(
      versions,
      table(
        [
          { label: 'الإصدار', className: 'num' },
          { label: 'الاسم' },
          { label: 'الحالة' },
          { label: 'أُنشئ' },
          { label: 'المشاريع', className: 'num' },
        ],
        overview.templates.map((t) => ({
          attrs: {
            class: t.id === shownId ? 'clickable version-row selected' : 'clickable version-row',
            'data-id': t.id,
            'data-status': t.status,
            onclick: () => letGo(() => show(t.id)),
          },
          cells: [
            String(t.version),
            t.name,
            h('span', { class: `tag ${STATUS[t.status]?.tag ?? ''}` }, STATUS[t.status]?.label ?? t.status),
            h('span', { class: 'code' }, shownTime(t.created_at, 'utc')),
            String(t.projects),
          ],
        })),
        { id: 'versions-table' },
      ),
    );
  }

  // Version ID in full, from its activities.
  async function show(id) {
    const v = await call('template_view', { templateId: id });
    if (!v) return;
    shownId = id;
    view = v;
    part = 'activities';
    search.value = '';
    drawVersions();
    drawDetail();
  }

  async function readOverview() {
    const o = await call('template_overview');
    if (!o) return false;
    overview = o;
    return true;
  }

  async function createDraft() {
    const id = await call('template_create_draft');
    if (id === undefined) return;
    if (!(await readOverview())) return;
    showNotice(`✔ فُتحت مسودة جديدة من القالب المنشور (رقم ${id})`);
    await show(id);
  }

  // --- one version ----------------------------------------------------------

  const search = input('find', { type: 'search', placeholder: 'بحث برقم النشاط أو اسمه', id: 'template-search' });
  const content = h('div', { class: 'template-content', id: 'template-content' });
  // Runs GO, which draws the version's part afresh, once what is typed there
  // (a row being edited, the impact's date) may go: the user is asked first,
  // and GO runs at once when nothing is typed.
  async function letGo(go) {
    if (typedIn(detail)) {
      if (!(await askToDrop())) return;
      // Let go of, it is never drawn again.
      forgetInput(detail);
    }
    go();
  }
  // The rows found are drawn afresh; kept typed input keeps the rows shown.
  search.addEventListener('input', () => letGo(drawPart));

  function drawDetail() {
    detail.hidden = false;
    const t = view.info;
    const comparable = t.id !== overview.published_id;
    const parts = PARTS.filter(([key]) => comparable || (key !== 'diff' && key !== 'impact'));
    fill(
      detail,
      h(
        'header',
        { class: 'detail-head' },
        h('h2', {}, `الإصدار ${t.version} — ${t.name}`),
        h('span', { class: `tag ${STATUS[t.status]?.tag ?? ''}` }, STATUS[t.status]?.label ?? t.status),
        h('span', { class: 'count' }, `${view.activities.length} نشاط، ${view.relations.length} علاقة`),
        h('span', { class: 'spacer' }),
        isDraft()
          ? [
              button('نشر المسودة', openPublish, { kind: 'primary', iconName: 'check', id: 'publish-draft' }),
              button('إلغاء المسودة', discard, { kind: 'danger', iconName: 'trash', id: 'discard-draft' }),
            ]
          : h('span', { class: 'read-only' }, 'للاطلاع فقط — التعديل على المسودة'),
      ),
      h(
        'nav',
        { class: 'tabs part-tabs' },
        parts.map(([key, label]) =>
          h(
            'button',
            {
              type: 'button',
              class: key === part ? 'tab active' : 'tab',
              'data-part': key,
              onclick: () =>
                letGo(() => {
                  part = key;
                  drawDetail();
                }),
            },
            label,
          ),
        ),
        part === 'activities' || part === 'relations' ? search : null,
      ),
      content,
    );
    drawPart();
  }

  function drawPart() {
    content.dataset.part = part;
    if (part === 'activities') drawActivities();
    else if (part === 'relations') drawRelations();
    else if (part === 'diff') drawDiff();
    else drawImpact();
  }

  // --- activities -------------------------------------------------------------

  function activityCells(a) {
    return [
      h('span', { class: 'code' }, a.act_id),
      h(
        'span',
        { class: 'act-name', title: a.name },
        a.name,
        a.cancelled ? h('span', { class: 'tag off' }, ' ملغى') : null,
      ),
      h('span', { class: 'phase', title: a.phase }, a.phase),
      a.department,
      a.executor,
      durText(a.dur_default),
      ...[0, 1, 2].map((i) => durText(a.dur_basement ? a.dur_basement[i] : null)),
      ...[0, 1, 2].map((i) => durText(a.dur_roof[i])),
    ];
  }

  function drawActivities() {
    const rows = filterActivities(view.activities, search.value);
    const columns = [
      { label: 'رقم' },
      { label: 'الاسم' },
      { label: 'المرحلة' },
      { label: 'الإدارة' },
      { label: 'المنفذ' },
      { label: 'المدة', className: 'num' },
      ...BASEMENT.map((label) => ({ label, className: 'num dur-col' })),
      ...ROOF.map((label) => ({ label, className: 'num dur-col' })),
      { label: '', className: 'row-actions' },
    ];
    fill(
      content,
      rows.length
        ? editableTable(columns, rows, {
            id: 'template-activities',
            attrs: (a) => ({ class: 'tpl-act', 'data-act': a.act_id }),
            cells: activityCells,
            editor: activityEditor,
            editClass: 'edit-act',
          })
        : empty('لا نشاط بهذا البحث'),
    );
  }

  // The fields of activity A in its row, and their save: Enter or «حفظ»
  // saves and then calls BACK, Escape and «رجوع» call LEAVE.
  function activityEditor(a, back, leave) {
    // What each field shows of the activity as the draft holds it.
    const held = () => ({
      name: a.name,
      department: a.department,
      executor: a.executor,
      dur_default: a.dur_default,
      ...Object.fromEntries([0, 1, 2].map((i) => [`basement${i}`, a.dur_basement ? a.dur_basement[i] : null])),
      ...Object.fromEntries([0, 1, 2].map((i) => [`roof${i}`, a.dur_roof[i]])),
    });
    const text = (value) => (value == null ? '' : String(value));
    const num = { type: 'number', min: 0, max: 3650, step: 'any', class: 'dur-edit' };
    const fields = Object.fromEntries(
      Object.entries(held()).map(([name, value]) => [
        name,
        input(name, { value: text(value), ...(['name', 'department', 'executor'].includes(name) ? {} : num) }),
      ]),
    );
    const save = async () => {
      const made = activityEdit(Object.fromEntries(Object.entries(fields).map(([k, el]) => [k, el.value])));
      if (made.error) return showError(made.error);
      const r = await call('template_update_activity', { draft: view.info.id, actId: a.act_id, edit: made.edit });
      if (r === undefined) return undefined;
      clearError();
      Object.assign(a, made.edit, {
        name: made.edit.name.trim(),
        department: made.edit.department.trim(),
        executor: made.edit.executor.trim(),
      });
      // The row shows what the draft now holds (a name trimmed, a duration
      // as stored); what the user typed since the press stays theirs
      // (lib/unsaved.js), and the row stays open with it.
      for (const [name, value] of Object.entries(held())) fields[name].value = text(value);
      back();
      showNotice(`✔ حُفظ النشاط ${a.act_id} في المسودة`);
      return undefined;
    };
    keys(Object.values(fields), leave);
    setTimeout(() => fields.name.focus());
    const cells = [
      h('span', { class: 'code' }, a.act_id),
      fields.name,
      h('span', { class: 'phase' }, a.phase),
      fields.department,
      fields.executor,
      fields.dur_default,
      fields.basement0,
      fields.basement1,
      fields.basement2,
      fields.roof0,
      fields.roof1,
      fields.roof2,
      saveOrBack(leave, 'save-act'),
    ];
    return { cells, save };
  }

  // --- relations --------------------------------------------------------------

  const nameOf = (id) => view.activities.find((a) => a.act_id === id)?.name ?? '';

  function relationCells(r) {
    return [
      String(r.seq),
      h('span', { class: 'code', title: nameOf(r.pred) }, r.pred),
      h('span', { class: 'code', title: nameOf(r.succ) }, r.succ),
      h('span', { class: 'code' }, r.kind),
      String(r.lag),
      r.disabled ? h('span', { class: 'tag off' }, 'معطّلة') : h('span', { class: 'tag ok' }, 'فعّالة'),
    ];
  }

  function drawRelations() {
    const rows = filterRelations(view.relations, search.value);
    const columns = [
      { label: 'م', className: 'num' },
      { label: 'من' },
      { label: 'إلى' },
      { label: 'النوع' },
      { label: 'Lag', className: 'num' },
      { label: 'الحالة' },
      { label: '', className: 'row-actions' },
    ];
    fill(
      content,
      rows.length
        ? editableTable(columns, rows, {
            id: 'template-relations',
            attrs: (r) => ({ class: 'tpl-rel', 'data-seq': r.seq }),
            cells: relationCells,
            editor: relationEditor,
            editClass: 'edit-rel',
          })
        : empty('لا علاقة بهذا البحث'),
    );
  }

  function relationEditor(r, back, leave) {
    const kind = select('kind', KINDS, r.kind);
    // Any number reaches the save, which tells a lag that is not whole in its own words.
    const lag = input('lag', {
      type: 'number',
      min: -365,
      max: 365,
      step: 'any',
      value: String(r.lag),
      class: 'lag-edit',
    });
    const off = h('input', { type: 'checkbox', name: 'disabled', checked: r.disabled });
    const save = async () => {
      const args = {
        draft: view.info.id,
        seq: r.seq,
        kind: kind.value,
        lag: Number(lag.value || 0),
        disabled: off.checked,
      };
      if (!Number.isInteger(args.lag)) return showError('الـ Lag عدد صحيح من أيام العمل');
      const done = await call('template_update_relation', args);
      if (done === undefined) return undefined;
      clearError();
      Object.assign(r, { kind: args.kind, lag: args.lag, disabled: args.disabled });
      // The row shows what the draft now holds, as an activity's does.
      kind.value = r.kind;
      lag.value = String(r.lag);
      off.checked = r.disabled;
      back();
      showNotice(`✔ حُفظت العلاقة ${r.pred} → ${r.succ}: ${relationText(r)}`);
      return undefined;
    };
    keys([kind, lag, off], leave);
    setTimeout(() => kind.focus());
    const cells = [
      String(r.seq),
      h('span', { class: 'code' }, r.pred),
      h('span', { class: 'code' }, r.succ),
      kind,
      lag,
      h('label', { class: 'check-inline' }, off, 'معطّلة'),
      saveOrBack(leave, 'save-rel'),
    ];
    return { cells, save };
  }

  // A table of ITEMS whose rows the open draft edits in place: CELLS(item)
  // shows a row, EDITOR(item, back, leave) gives { cells, save }: the cells
  // of its fields, one field to a column, and their save, which calls back()
  // once it went through. back() shows the row again, unless the user typed
  // in it since the save's press (that input is the user's: the row stays
  // open with it, lib/unsaved.js); leave() shows it once the user lets go of
  // what is typed in it. Other versions get the plain rows.
  function editableTable(columns, items, { id, attrs, cells, editor, editClass }) {
    const t = table(
      columns,
      items.map((item) => ({ attrs: attrs(item), cells: [...cells(item), null] })),
      { id, class: 'grid compact-grid' },
    );
    if (!isDraft()) return t;
    [...t.tBodies[0].rows].forEach((tr, i) => {
      const item = items[i];
      const put = (list) => [...tr.children].forEach((td, j) => fill(td, list[j]));
      const editButton = () => button('تعديل', open, { iconName: 'edit', iconOnly: true, kind: `ghost ${editClass}` });
      const back = () => {
        tr.classList.remove('editing');
        put([...cells(item), editButton()]);
      };
      const saved = () => {
        if (!newerInput(tr)) back();
      };
      const leave = async () => {
        if (typedIn(tr) && !(await askToDrop())) return;
        back();
      };
      function open() {
        if (tr.classList.contains('editing')) return;
        tr.classList.add('editing');
        const edit = editor(item, saved, leave);
        put(edit.cells);
        // The row's fields and its «حفظ» belong to a form of their own (a
        // table row cannot hold one): a press is the form's, and what is
        // typed there is guarded as any form's is. Each field goes by its
        // column's name.
        const rowForm = form({ id: `${id}-row-${i}`, hidden: true }, [], edit.save);
        tr.lastElementChild.append(rowForm);
        [...tr.children].forEach((td, j) => {
          for (const el of td.querySelectorAll('input, select, textarea, button[type=submit]')) {
            el.setAttribute('form', rowForm.id);
            if (el.matches('input, select, textarea')) el.setAttribute('aria-label', columns[j].label);
          }
        });
      }
      tr.addEventListener('dblclick', open);
      fill(tr.lastElementChild, editButton());
    });
    return t;
  }

  // --- differences and impact -------------------------------------------------

  async function drawDiff() {
    fill(content, empty('جارٍ المقارنة…'));
    const id = view.info.id;
    const changes = await call('template_diff', { draft: id });
    if (!changes || view.info.id !== id || part !== 'diff') return;
    const what = { activity: 'نشاط', relation: 'علاقة' };
    fill(
      content,
      h('p', { class: 'dialog-note' }, `مقارنة الإصدار ${view.info.version} بالقالب المنشور: ${changes.length} فرق.`),
      changes.length
        ? table(
            [
              { label: 'النوع' },
              { label: 'الرقم' },
              { label: 'البند' },
              { label: 'في المنشور' },
              { label: 'في هذا الإصدار' },
            ],
            changes.map((c) => ({
              attrs: { class: 'diff-row' },
              cells: [
                what[c.what] ?? c.what,
                h('span', { class: 'code' }, c.id),
                c.field,
                c.old,
                h('strong', {}, c.new),
              ],
            })),
            { id: 'template-diff', class: 'grid compact-grid' },
          )
        : empty('لا فروق عن القالب المنشور'),
    );
  }

  function drawImpact() {
    const holder = h('div', { id: 'impact-result' });
    const f = form(
      { id: 'impact-form', class: 'inline-fields' },
      [
        field('تاريخ البداية', dateInput('start', impactStart)),
        h('button', { class: 'btn primary', type: 'submit' }, 'احسب الأثر'),
      ],
      async (data) => {
        const dates = datesOf(data, ['start']);
        if (!dates || dates.start == null) return;
        impactStart = dates.start;
        fill(holder, empty('جارٍ حساب كل النماذج…'));
        const rows = await call('template_impact', { draft: view.info.id, start: dates.start });
        if (!rows) return fill(holder);
        fill(
          holder,
          table(
            [
              { label: 'النموذج' },
              { label: 'بالقالب المنشور (يوم)', className: 'num' },
              { label: 'بهذا الإصدار (يوم)', className: 'num' },
              { label: 'التغيير', className: 'num' },
            ],
            rows.map((m) => {
              const d = m.draft_days - m.current_days;
              return {
                attrs: { class: 'impact-row', 'data-model': m.model_idx },
                cells: [
                  m.model,
                  String(m.current_days),
                  String(m.draft_days),
                  h('span', { class: `code ${d > 0 ? 'longer' : d < 0 ? 'shorter' : ''}` }, changeText(m)),
                ],
              };
            }),
            { id: 'template-impact', class: 'grid compact-grid' },
          ),
        );
      },
    );
    fill(
      content,
      h('p', { class: 'dialog-note' }, 'طول مشروع كل نموذج فيلا مفعّل بالقالب المنشور وبهذا الإصدار، من تاريخ البداية.'),
      f,
      holder,
    );
  }

  // --- publishing and discarding ------------------------------------------------

  function openPublish() {
    letGo(publishDialog);
  }

  function publishDialog() {
    const draft = view.info;
    const body = form(
      { id: 'publish-form' },
      [
        h(
          'p',
          { class: 'dialog-note' },
          `تُحسب كل نماذج الفلل المفعّلة بالمسودة (الإصدار ${draft.version}) قبل النشر، ثم تصبح القالب الذي تُنشأ منه المشاريع الجديدة ويُؤرشف المنشور الحالي. المشاريع القائمة لا تتغير.`,
        ),
        field('تاريخ البداية للفحص', dateInput('start', impactStart)),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit', id: 'confirm-publish' }, 'نشر'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const dates = datesOf(data, ['start']);
        if (!dates || dates.start == null) return;
        const version = await call('template_publish', { draft: draft.id, start: dates.start });
        if (version === undefined) return;
        d.close();
        if (!(await readOverview())) return;
        showNotice(`✔ نُشر القالب — الإصدار ${version}`);
        await show(overview.published_id);
      },
    );
    const d = openDialog('نشر المسودة', body, { id: 'publish-dialog' });
  }

  async function discard() {
    const draft = view.info;
    const yes = await confirmDialog(
      'إلغاء المسودة',
      `تُحذف المسودة (الإصدار ${draft.version}) بكل تعديلاتها، ويبقى القالب المنشور كما هو.`,
      'إلغاء المسودة',
    );
    if (!yes) return;
    const r = await call('template_discard', { draft: draft.id });
    if (r === undefined) return;
    if (!(await readOverview())) return;
    showNotice(`✔ أُلغيت المسودة (الإصدار ${draft.version})`);
    await show(overview.published_id);
  }

  fill(
    root,
    h(
      'section',
      { class: 'templates', id: 'templates' },
      h('div', { class: 'toolbar' }, h('h1', {}, 'قالب الشركة'), newDraft),
      h('section', { class: 'card-section' }, h('h2', {}, 'الإصدارات'), versions),
      detail,
    ),
  );
  drawVersions();
  if (info(shownId)) await show(shownId);
}

// Enter in any of FIELDS presses their form's «حفظ» (a choice and a check
// box too), Escape goes back. The key goes no further: the question going
// back may ask is not to take it as its own Escape.
function keys(fields, back) {
  for (const el of fields) {
    el.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      if (e.key === 'Enter') el.form?.requestSubmit();
      else back();
    });
  }
}

// The row's «حفظ», a press of its form, and «رجوع».
function saveOrBack(back, saveClass) {
  return h(
    'span',
    { class: 'row-edit' },
    button('حفظ', null, { iconName: 'check', iconOnly: true, kind: `ghost ${saveClass}`, type: 'submit' }),
    button('رجوع', back, { iconName: 'close', iconOnly: true, kind: 'ghost' }),
  );
}
