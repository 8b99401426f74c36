// A project's quality inspections (استلامات): each checks one activity
// against its trade's checklist (✓, ✗ or «لا ينطبق» per item, with a note),
// carries site photos, and is signed by saving it as accepted or rejected.
// The office-wide inspection gate is switched here: while it is on, an
// activity of an inspected trade cannot be closed without an accepted
// inspection (the program refuses the closing with its own text).
import { call, clearError, showError, showNotice } from '../../lib/call.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite, displayName } from '../../lib/session.js';
import { button, confirmDialog, empty, field, form, input, openDialog, section, select, table } from '../../lib/ui.js';
import { projectHeader } from '../projects/project.js';
import { pictureInput, showPhoto, shrinkPhoto } from './photos.js';
import { timeOf } from './when.js';
import { RESULTS, STATUS, inspectionToSave, itemsForTrade, newInspection, proposedTrade, tally } from './qa-logic.js';

const STATUS_TAG = { open: 'tag', passed: 'tag ok', failed: 'tag critical' };

export async function mount(root, params) {
  await loadStyle(new URL('./records.css', import.meta.url));
  const projectId = Number(params.id);
  const [schedule, catalogue, gate] = await Promise.all([
    call('project_schedule', { projectId }),
    call('qa_kinds'),
    call('qa_gate_get'),
  ]);
  if (!schedule || !catalogue || gate === undefined) return;
  const writer = canWrite();
  const names = new Map(schedule.rows.map((r) => [r.act_id, r.name]));
  const trades = new Map(catalogue.kinds.map((k) => [k.key, k]));
  const list = h('div', { id: 'qa-list' });
  const counter = h('span', { class: 'count' });
  const ctx = { projectId, writer, names, trades, catalogue, reload: () => load() };

  async function load() {
    const inspections = await call('qa_list', { projectId });
    if (!inspections) return;
    counter.textContent = `${inspections.length} استلام`;
    fill(
      list,
      inspections.length
        ? table(
            [
              { label: '#', className: 'num' },
              { label: 'النشاط' },
              { label: 'البند' },
              { label: 'الحالة' },
              { label: 'الفحص', className: 'num' },
              { label: 'الصور', className: 'num' },
              { label: 'المستلم' },
              { label: 'التوقيع', className: 'num' },
              { label: '', className: 'row-actions' },
            ],
            inspections.map((insp) => {
              const t = tally(insp.items);
              return {
                attrs: {
                  class: 'qa-row clickable',
                  'data-seq': insp.seq,
                  'data-status': insp.status,
                  onclick: () => openInspection(ctx, insp),
                },
                cells: [
                  String(insp.seq),
                  [h('span', { class: 'code' }, insp.act_id), ' ', names.get(insp.act_id) ?? ''],
                  trades.get(insp.kind)?.title ?? insp.kind,
                  h('span', { class: STATUS_TAG[insp.status] ?? 'tag' }, STATUS[insp.status] ?? insp.status),
                  h(
                    'span',
                    { class: 'tally' },
                    h('span', {}, `✓ ${t.ok}`),
                    h('span', {}, `✗ ${t.fail}`),
                    h('span', {}, `لا ينطبق ${t.na}`),
                    t.open ? h('span', { class: 'open' }, `لم يُفحص ${t.open}`) : null,
                  ),
                  String(insp.photos.length),
                  insp.inspector ?? '—',
                  insp.signed_at ? h('span', { class: 'code' }, timeOf(insp.signed_at)) : '—',
                  writer
                    ? button('حذف', (e) => (e.stopPropagation(), remove(insp)), {
                        iconName: 'trash',
                        iconOnly: true,
                        kind: 'ghost delete-inspection',
                      })
                    : null,
                ],
              };
            }),
            { id: 'qa-table' },
          )
        : empty('لا توجد استلامات في هذا المشروع بعد'),
    );
  }

  async function remove(insp) {
    const yes = await confirmDialog(
      'حذف الاستلام',
      `هل تريد حذف الاستلام رقم ${insp.seq} للنشاط ${insp.act_id}؟`,
      'حذف',
    );
    if (!yes) return;
    if ((await call('qa_delete', { projectId, seq: insp.seq })) === undefined) return;
    showNotice(`✔ حُذف الاستلام رقم ${insp.seq}`);
    await load();
  }

  root.classList.add('fill');
  fill(
    root,
    projectHeader(schedule.project, '/projects/:id/qa'),
    h(
      'div',
      { class: 'project-body', id: 'project-qa' },
      section('بوابة الاستلام', gateSwitch(gate, writer)),
      h(
        'div',
        { class: 'toolbar' },
        h('h1', {}, 'استلامات الجودة'),
        counter,
        writer
          ? button('استلام جديد', () => openInspection(ctx, null), {
              kind: 'primary',
              iconName: 'plus',
              id: 'new-inspection',
            })
          : null,
      ),
      list,
    ),
  );
  await load();
}

function gateSwitch(on, writer) {
  const box = h('input', { type: 'checkbox', id: 'qa-gate', checked: on, disabled: !writer });
  box.addEventListener('change', async () => {
    const want = box.checked;
    box.disabled = true;
    const r = await call('qa_gate_set', { on: want });
    box.disabled = false;
    if (r === undefined) {
      box.checked = !want;
      return;
    }
    showNotice(want ? '✔ بوابة الاستلام تعمل' : '✔ أُوقفت بوابة الاستلام');
  });
  return h(
    'div',
    { class: 'gate' },
    h('label', { class: 'field check' }, box, h('strong', {}, 'لا يُقفل نشاط يحتاج إلى استلام إلا بعد استلام مقبول')),
    h(
      'p',
      { class: 'dialog-note' },
      'الأعمال المعنية: الصب والحدادة والنجارة والمباني واللياسة والعزل والصحي والكهرباء والبلاط والتكييف. الإعداد واحد لكل المشاريع.',
    ),
  );
}

// --- one inspection ------------------------------------------------------------------

function openInspection(ctx, stored) {
  const { projectId, writer, names, trades, catalogue } = ctx;
  const insp = stored ? JSON.parse(JSON.stringify(stored)) : newInspection('', proposedTrade('', catalogue));
  const editable = writer;

  // The activity: typed or picked from the project's list, which offers each
  // code with its name; a picked entry leaves its code in the field.
  const offered = (id) => `${id} — ${names.get(id)}`;
  const activities = h(
    'datalist',
    { id: 'qa-activities' },
    [...names.keys()].map((id) => h('option', { value: offered(id) })),
  );
  const act = input('act', {
    value: insp.act_id,
    list: 'qa-activities',
    required: true,
    dir: 'ltr',
    placeholder: 'رقم النشاط',
    disabled: !editable || Boolean(stored),
  });
  const actName = h('small', { class: 'act-name', id: 'qa-act-name' }, names.get(insp.act_id) ?? '');
  const trade = select(
    'kind',
    catalogue.kinds.map((k) => ({ value: k.key, label: k.title })),
    insp.kind,
    { disabled: !editable },
  );
  const checklist = h('div', { class: 'checklist', id: 'qa-checklist' });
  const photos = h('div', { class: 'photo-grid small', id: 'qa-photo-grid' });
  const chooser = pictureInput(addPhotos, { id: 'qa-photo-input' });
  const adding = button('إضافة صور', () => chooser.click(), { iconName: 'camera', id: 'add-qa-photos' });

  act.addEventListener('input', () => {
    const picked = act.value.split(' — ')[0];
    if (names.has(picked) && act.value === offered(picked)) act.value = picked;
    const id = act.value.trim();
    actName.textContent = names.get(id) ?? '';
    if (!names.has(id)) return;
    insp.act_id = id;
    // A new inspection follows the activity's trade until a result is given.
    if (!insp.items.some((i) => i.result !== '')) {
      const t = proposedTrade(names.get(id), catalogue);
      trade.value = t.key;
      setTrade(t);
    }
  });
  trade.addEventListener('change', () => setTrade(trades.get(trade.value)));

  function setTrade(t) {
    insp.kind = t.key;
    insp.items = itemsForTrade(t, insp.items);
    drawChecklist();
  }

  function drawChecklist() {
    fill(
      checklist,
      insp.items.map((item, i) =>
        h(
          'div',
          { class: 'check-item', 'data-result': item.result },
          h('span', { class: 'check-text' }, item.text),
          h(
            'span',
            { class: 'check-results', role: 'radiogroup' },
            RESULTS.map((r) =>
              h(
                'label',
                { class: `check-result r-${r.value}`, title: r.label },
                h('input', {
                  type: 'radio',
                  name: `result${i}`,
                  value: r.value,
                  checked: item.result === r.value,
                  disabled: !editable,
                  onchange: (e) => {
                    item.result = r.value;
                    e.target.closest('.check-item').dataset.result = r.value;
                  },
                }),
                h('span', {}, r.mark),
              ),
            ),
          ),
          input(`note${i}`, {
            class: 'check-note',
            placeholder: 'ملاحظة',
            value: item.note ?? '',
            disabled: !editable,
            oninput: (e) => (item.note = e.target.value),
          }),
        ),
      ),
    );
  }

  async function drawPhotos() {
    const urls = await Promise.all(insp.photos.map((name) => call('qa_photo', { projectId, name })));
    fill(
      photos,
      insp.photos.map((name, i) =>
        h(
          'figure',
          { class: 'photo-card', 'data-name': name },
          urls[i]
            ? h('img', {
                src: urls[i],
                alt: name,
                class: 'clickable',
                onclick: () => showPhoto(`${act.value.trim()} · ${names.get(act.value.trim()) ?? ''}`, urls[i], name),
              })
            : h('span', { class: 'missing' }, name),
          editable
            ? button(
                'إزالة الصورة',
                () => {
                  insp.photos.splice(i, 1);
                  drawPhotos();
                },
                { iconName: 'close', iconOnly: true, kind: 'ghost photo-remove' },
              )
            : null,
        ),
      ),
    );
  }

  async function addPhotos(files) {
    adding.disabled = true;
    try {
      for (const file of files) {
        let data;
        try {
          data = await shrinkPhoto(file, 1600);
        } catch (e) {
          showError(e);
          continue;
        }
        const name = await call('qa_photo_add', { projectId, data });
        if (name === undefined) break;
        insp.photos.push(name);
      }
    } finally {
      adding.disabled = false;
    }
    await drawPhotos();
  }

  const signedLine = stored?.signed_at
    ? h('p', { class: 'signed', id: 'qa-signed' }, `موقّع: ${stored.inspector ?? ''} — ${timeOf(stored.signed_at)}`)
    : null;

  const save = (status) => async () => {
    insp.act_id = act.value.trim();
    const data = f.elements;
    insp.notes = data.notes.value;
    insp.inspector = data.inspector.value;
    insp.consultant = data.consultant.value;
    const savedInsp = await call('qa_save', { projectId, inspection: inspectionToSave(insp, status) });
    if (savedInsp === undefined) return;
    d.close();
    clearError();
    showNotice(
      savedInsp.status === 'open'
        ? `✔ حُفظ الاستلام رقم ${savedInsp.seq}`
        : `✔ اعتُمد الاستلام رقم ${savedInsp.seq}: ${STATUS[savedInsp.status]}`,
    );
    await ctx.reload();
  };

  const f = form(
    { id: 'qa-form', 'data-seq': insp.seq },
    [
      h(
        'div',
        { class: 'form-grid' },
        field('النشاط', act, actName),
        field('البند', trade),
        field(
          'المستلم',
          input('inspector', { value: insp.inspector ?? '', placeholder: displayName(), disabled: !editable }),
        ),
        field('مندوب الاستشاري', input('consultant', { value: insp.consultant ?? '', disabled: !editable })),
      ),
      activities,
      h(
        'div',
        { class: 'check-head' },
        h('strong', {}, 'بنود الفحص'),
        h(
          'span',
          { class: 'legend' },
          RESULTS.map((r) => h('span', {}, r.mark === r.label ? r.label : [h('bdi', {}, r.mark), ` ${r.label}`])),
        ),
      ),
      checklist,
      field('ملاحظات', h('textarea', { name: 'notes', rows: 3, disabled: !editable }, insp.notes ?? '')),
      h('div', { class: 'photo-head' }, h('strong', {}, 'الصور'), editable ? [adding, chooser] : null),
      photos,
      signedLine,
      editable
        ? [
            h('p', { class: 'dialog-note' }, 'الاعتماد (مقبول أو مرفوض) يوقّع الاستلام باسمك وبوقت الحفظ.'),
            h(
              'div',
              { class: 'actions' },
              button('اعتماد: مقبول', save('passed'), { kind: 'primary', iconName: 'inspect', id: 'qa-pass' }),
              button('اعتماد: مرفوض', save('failed'), { kind: 'danger', id: 'qa-fail' }),
              button('حفظ بدون اعتماد', save('open'), { id: 'qa-save-open' }),
              button('رجوع', () => d.leave()),
            ),
          ]
        : h(
            'div',
            { class: 'actions' },
            button('رجوع', () => d.leave()),
          ),
    ],
    async () => {},
  );
  drawChecklist();
  drawPhotos();
  // What the user has entered, to know whether closing would lose it.
  const entered = () =>
    JSON.stringify([
      act.value.trim(),
      insp.kind,
      insp.items,
      insp.photos,
      f.elements.notes.value,
      f.elements.inspector.value,
      f.elements.consultant.value,
    ]);
  const before = entered();
  const title = stored ? `الاستلام رقم ${stored.seq}` : 'استلام جديد';
  const d = openDialog(title, f, {
    id: 'qa-dialog',
    wide: true,
    unsaved: () => editable && entered() !== before,
    question: ['إغلاق الاستلام', 'ما أدخلته في هذا الاستلام لم يُحفظ بعد. هل تريد إغلاقه بدون حفظ؟', 'إغلاق بدون حفظ'],
  });
}
