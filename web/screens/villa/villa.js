// A project's villa-model drawing, shown as a plan: the plot, the labelled
// axes, the floor picked with its rectangles and polygon, and the columns
// placed through the axes. A scenario without a drawing of its own shows
// its base project's, marked inherited. Writers check a file, import one,
// paste JSON or delete the drawing; anyone exports it. Below it, the layer
// maps that say which layers of each consulting office's drawings hold
// what: listed, saved by name and deleted.
import { call, showNotice } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { fill, h, loadStyle, svg } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { button, confirmDialog, empty, field, form, input, openDialog, section, table } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { ROLES } from '../drawings/plan.js';
import { loadProject, projectHeader } from '../projects/project.js';
import { floorChoices, modelFacts, planLayout } from './plan.js';

// Stores MODEL as the project's villa-model drawing under NAME and says so;
// the stored record, or nothing when it was refused (the error is shown).
export async function saveVillaModel(projectId, name, model) {
  const stored = await call('villa_model_save', { projectId, name, model: JSON.stringify(model) });
  if (stored) showNotice(`✔ حُفظ موديل الفيلا «${stored.name}»`);
  return stored;
}

const PLAN = { width: 640, height: 430, margin: 30 };

export async function mount(root, params) {
  await loadStyle(new URL('./villa.css', import.meta.url));
  const project = await loadProject(params.id);
  if (!project) return;
  const projectId = project.id;
  const writer = canWrite();
  const drawingCard = h('section', { class: 'card-section villa-card', id: 'villa-model' });
  const mapsCard = h('section', { class: 'card-section', id: 'layer-maps' });

  async function drawDrawing() {
    const record = await call('villa_model_get', { projectId });
    if (record === undefined) return;
    const tools = h(
      'div',
      { class: 'actions villa-tools' },
      writer ? button('فحص ملف…', checkFile, { iconName: 'search', id: 'villa-check' }) : null,
      writer
        ? button('من لوحة أوتوكاد', () => navigate(`/drawings/for/${projectId}`), {
            iconName: 'drawing',
            kind: 'primary',
            id: 'villa-from-dxf',
          })
        : null,
      writer ? button('استيراد من ملف…', importFile, { iconName: 'file', id: 'villa-import' }) : null,
      writer
        ? button('لصق JSON (متقدم)…', () => openPaste(record), { iconName: 'edit', kind: 'ghost', id: 'villa-paste' })
        : null,
      record ? button('تصدير…', exportFile, { iconName: 'download', id: 'villa-export' }) : null,
      writer && record && !record.inherited
        ? button('حذف الموديل', () => remove(record), { iconName: 'trash', kind: 'danger', id: 'villa-delete' })
        : null,
    );
    drawingCard.dataset.state = record ? (record.inherited ? 'inherited' : 'own') : 'none';
    if (!record) {
      fill(
        drawingCard,
        h('header', { class: 'villa-head' }, h('h2', {}, 'موديل الفيلا'), tools),
        empty('لا يوجد موديل فيلا لهذا المشروع بعد: أنشئه «من لوحة أوتوكاد»، أو استورد ملف موديل.'),
      );
      return;
    }
    fill(
      drawingCard,
      h(
        'header',
        { class: 'villa-head' },
        h('h2', {}, 'موديل الفيلا'),
        h('span', { class: 'villa-name', id: 'villa-name' }, record.name || 'بلا اسم'),
        record.inherited
          ? h('span', { class: 'tag', id: 'villa-inherited', title: 'موديل المشروع الأساسي لهذا السيناريو' }, 'موروث')
          : null,
        h('span', { class: 'count', id: 'villa-time' }, shownTime(record.imported_at)),
        tools,
      ),
      planView(record.model),
    );
  }

  async function checkFile() {
    const read = await call('villa_model_read', { path: null });
    if (!read) return;
    const body = h(
      'div',
      { class: 'dialog-body' },
      h('p', {}, 'الملف ', h('span', { class: 'code' }, read.file), ' موديل فيلا سليم. لم يُحفظ بعد.'),
      planView(read.model, { compact: true }),
      h(
        'div',
        { class: 'actions' },
        button(
          'حفظ في المشروع',
          async () => {
            if (!(await saveVillaModel(projectId, read.name, read.model))) return;
            d.close();
            drawDrawing();
          },
          { kind: 'primary', id: 'villa-save-checked' },
        ),
        button('رجوع', () => d.leave()),
      ),
    );
    const d = openDialog('فحص موديل الفيلا', body, { id: 'villa-check-dialog', wide: true });
  }

  async function importFile() {
    const stored = await call('villa_model_import', { projectId, path: null });
    if (!stored) return;
    showNotice(`✔ استُورد موديل الفيلا «${stored.name}»`);
    drawDrawing();
  }

  function openPaste(record) {
    const text = h('textarea', {
      name: 'model',
      rows: 14,
      dir: 'ltr',
      spellcheck: 'false',
      class: 'json-text',
      required: true,
      placeholder: '{ "plot": {…}, "axesX": {…}, "axesY": {…}, "levels": […], "floors": […], "columns": […] }',
    });
    if (record && !record.inherited) text.value = JSON.stringify(record.model, null, 2);
    const body = form(
      { id: 'villa-paste-form' },
      [
        field('اسم الموديل', input('name', { value: record && !record.inherited ? record.name : '' })),
        field('وصف الموديل (JSON)', text),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit' }, 'حفظ'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const stored = await call('villa_model_save', { projectId, name: data.name, model: data.model });
        if (!stored) return;
        d.close();
        showNotice(`✔ حُفظ موديل الفيلا «${stored.name}»`);
        drawDrawing();
      },
    );
    const d = openDialog('لصق موديل الفيلا', body, { id: 'villa-paste-dialog', wide: true });
  }

  async function exportFile() {
    const path = await call('villa_model_export', { projectId, path: null });
    if (path) showNotice(`✔ صُدّر موديل الفيلا إلى ${path}`);
  }

  async function remove(record) {
    const yes = await confirmDialog(
      'حذف موديل الفيلا',
      `هل تريد حذف موديل الفيلا «${record.name || 'بلا اسم'}» من هذا المشروع؟`,
      'حذف',
    );
    if (!yes) return;
    if ((await call('villa_model_delete', { projectId })) === undefined) return;
    showNotice('✔ حُذف موديل الفيلا');
    drawDrawing();
  }

  // --- layer maps --------------------------------------------------------------

  async function drawMaps() {
    const maps = await call('dxf_templates');
    if (!maps) return;
    // The roles a map names, by their Arabic names; a key of the map's own stays as written.
    const roleName = new Map(ROLES.map((r) => [r.value, r.label]));
    const keys = (m) =>
      m && typeof m === 'object' && !Array.isArray(m)
        ? Object.keys(m)
            .map((k) => roleName.get(k) ?? k)
            .join('، ')
        : '—';
    fill(
      mapsCard,
      h(
        'header',
        { class: 'villa-head' },
        h('h2', {}, 'خرائط طبقات المكاتب'),
        h('span', { class: 'count' }, 'أي طبقة في لوحات كل مكتب استشاري فيها المحاور والأعمدة والمساقط والفتحات'),
        writer ? button('خريطة جديدة', () => openMap(null), { iconName: 'plus', id: 'new-layer-map' }) : null,
      ),
      maps.length
        ? table(
            [{ label: 'الاسم' }, { label: 'العناصر' }, { label: 'آخر حفظ' }, { label: '', className: 'row-actions' }],
            maps.map((m) => ({
              attrs: { class: 'layer-map', 'data-name': m.name },
              cells: [
                m.name,
                h('span', { class: 'code' }, keys(m.map)),
                h('span', { class: 'code' }, shownTime(m.updated_at)),
                writer
                  ? [
                      button('تعديل الخريطة', () => openMap(m), { iconName: 'edit', iconOnly: true, kind: 'ghost' }),
                      button('حذف الخريطة', () => removeMap(m), {
                        iconName: 'trash',
                        iconOnly: true,
                        kind: 'ghost danger delete-map',
                      }),
                    ]
                  : null,
              ],
            })),
            { id: 'layer-map-table' },
          )
        : empty('لا خرائط طبقات محفوظة بعد'),
    );
  }

  function openMap(m) {
    const text = h('textarea', {
      name: 'map',
      rows: 10,
      dir: 'ltr',
      spellcheck: 'false',
      class: 'json-text',
      required: true,
      placeholder: '{ "axes": "S-GRID", "columns": "S-COLS", "floors": "A-WALL", "openings": "A-DOOR" }',
    });
    if (m) text.value = m.map == null ? '' : JSON.stringify(m.map, null, 2);
    const body = form(
      { id: 'layer-map-form' },
      [
        field('اسم الخريطة (اسم المكتب مثلاً)', input('name', { value: m ? m.name : '', required: true })),
        field('الخريطة (JSON)', text),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit' }, 'حفظ'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        if ((await call('dxf_template_save', { name: data.name, map: data.map })) === undefined) return;
        d.close();
        showNotice(`✔ حُفظت خريطة الطبقات «${data.name.trim()}»`);
        drawMaps();
      },
    );
    const d = openDialog(m ? 'تعديل خريطة الطبقات' : 'خريطة طبقات جديدة', body, { id: 'layer-map-dialog', wide: true });
  }

  async function removeMap(m) {
    const yes = await confirmDialog('حذف خريطة الطبقات', `هل تريد حذف خريطة الطبقات «${m.name}»؟`, 'حذف');
    if (!yes) return;
    if ((await call('dxf_template_delete', { name: m.name })) === undefined) return;
    showNotice(`✔ حُذفت خريطة الطبقات «${m.name}»`);
    drawMaps();
  }

  root.classList.add('fill');
  fill(
    root,
    projectHeader(project, '/projects/:id/villa'),
    h('div', { class: 'project-body villa', id: 'villa' }, drawingCard, mapsCard),
  );
  await Promise.all([drawDrawing(), drawMaps()]);
}

// The drawing as a plan with its floor picker and a line of facts.
export function planView(model, { compact = false } = {}) {
  const floors = floorChoices(model);
  const facts = modelFacts(model);
  const picture = h('div', { class: 'plan-picture' });
  const picker = h('div', { class: 'floor-picker', role: 'group', 'aria-label': 'الأدوار' });
  let floor = 0;

  function draw() {
    const p = planLayout(model, floor, PLAN);
    const label = (x, y, text) => [
      svg('circle', { cx: x, cy: y, r: 10, class: 'axis-bubble' }),
      svg('text', { x, y: y + 4, class: 'axis-label', 'text-anchor': 'middle' }, text),
    ];
    fill(
      picture,
      svg(
        'svg',
        {
          class: 'plan',
          id: compact ? 'plan-preview' : 'plan',
          viewBox: `0 0 ${PLAN.width} ${PLAN.height}`,
          role: 'img',
          'aria-label': `مسقط ${floors[floor]?.name ?? ''}`,
          'data-floor': floor,
          'data-columns': p.columns.length,
        },
        svg('rect', { class: 'plot', x: p.plot.x, y: p.plot.y, width: p.plot.w, height: p.plot.h }),
        p.axesX.map((a) => svg('line', { class: 'axis', x1: a.x, y1: a.y0 + 10, x2: a.x, y2: a.y1 })),
        p.axesY.map((a) => svg('line', { class: 'axis', x1: a.x0 + 10, y1: a.y, x2: a.x1, y2: a.y })),
        p.rects.map((r) => svg('rect', { class: 'outline', x: r.x, y: r.y, width: r.w, height: r.h })),
        p.polygon.length >= 3
          ? svg('polygon', { class: 'outline', points: p.polygon.map(([x, y]) => `${x},${y}`).join(' ') })
          : null,
        p.columns.map((c) => {
          // Never smaller than a few pixels, so that every column shows.
          const w = Math.max(c.w, 5);
          const hh = Math.max(c.h, 5);
          return svg('rect', {
            class: 'column',
            x: c.x - (w - c.w) / 2,
            y: c.y - (hh - c.h) / 2,
            width: w,
            height: hh,
          });
        }),
        p.axesX.map((a) => label(a.x, a.y0, a.label)),
        p.axesY.map((a) => label(a.x0, a.y, a.label)),
      ),
    );
    fill(
      picker,
      floors.map((f) =>
        h(
          'button',
          {
            type: 'button',
            class: f.index === floor ? 'btn floor active' : 'btn floor',
            'aria-pressed': f.index === floor ? 'true' : 'false',
            onclick: () => {
              floor = f.index;
              draw();
            },
          },
          f.name,
          f.level != null ? h('small', {}, ` (${f.level} م)`) : null,
        ),
      ),
    );
  }
  draw();
  return h(
    'div',
    { class: compact ? 'plan-view compact' : 'plan-view' },
    h(
      'div',
      { class: 'plan-side' },
      h('h3', {}, 'الأدوار'),
      picker,
      section(
        'الموديل',
        h(
          'dl',
          { class: 'facts' },
          h('dt', {}, 'القسيمة'),
          h('dd', {}, facts.plot),
          h('dt', {}, 'الأدوار'),
          h('dd', {}, String(facts.floors)),
          h('dt', {}, 'المحاور'),
          h('dd', {}, String(facts.axes)),
          h('dt', {}, 'الأعمدة'),
          h('dd', {}, String(facts.columns)),
        ),
      ),
    ),
    picture,
  );
}
