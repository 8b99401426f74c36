// A consultant's AutoCAD drawing (DXF, or DWG through an installed
// converter) drawn by layer, and which of its layers hold the axes, the
// columns, the floor outlines and the openings — saved per consulting office
// as a mapping that applies to the office's next drawing. From those layers
// the villa-model drawing of a project is built and saved (villa_model.js).
//
// Everything the drawing carries (layer names, texts, the file name) is
// shown as text, never as markup.
import { isolateText } from '../../lib/bidi.js';
import { call, optional, showError, showNotice } from '../../lib/call.js';
import { fill, h, loadStyle, svg } from '../../lib/dom.js';
import { button, confirmDialog, empty, field, form, input, openDialog, section, select } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { listen } from '../../shell.js';
import { planView, saveVillaModel } from '../villa/villa.js';
import { ROLES, drawnBox, layerShapes, mapOf, rolesFrom, viewBoxOf, zoomBox } from './plan.js';
import { FLOOR_NAMES, villaModelFrom } from './villa_model.js';

const ROLE_OPTIONS = [{ value: '', label: '—' }, ...ROLES];
const UNITS = { 1: 'بوصة', 2: 'قدم', 4: 'مم', 5: 'سم', 6: 'متر' };

// PARAMS.id: the project whose villa model the drawing is for, when the
// screen is opened from that project's villa tab.
export async function mount(root, params = {}) {
  await loadStyle(new URL('./drawings.css', import.meta.url));
  await loadStyle(new URL('../villa/villa.css', import.meta.url));
  const forProject = params.id === undefined ? null : Number(params.id);
  const state = { drawing: null, roles: {}, hidden: new Set(), busy: false, templates: undefined };

  const hint = h('p', { class: 'dxf-hint', id: 'dxf-hint' });
  const busy = h('span', { class: 'busy', id: 'dxf-busy', hidden: true }, 'جارٍ قراءة اللوحة…');
  const importButton = button('استيراد لوحة', () => importDrawing(), {
    kind: 'primary',
    iconName: 'drawing',
    id: 'dxf-import',
  });
  const body = h('div', { class: 'dxf-body', id: 'dxf-body' });
  fill(
    root,
    h(
      'section',
      { id: 'drawings' },
      h('div', { class: 'toolbar' }, h('h1', {}, 'لوحات أوتوكاد'), importButton, busy),
      hint,
      body,
    ),
  );
  showEmpty();

  const converter = await call('dxf_converter', {});
  fill(
    hint,
    converter
      ? `لوحات DWG بتتحوّل لوحدها بـ ${converter === 'ODA' ? 'ODA File Converter' : converter} المتسطّب على الجهاز.`
      : 'مفيش محوّل DWG على الجهاز: احفظ اللوحة من الأوتوكاد كـ DXF الأول.',
  );
  hint.dataset.converter = converter ?? '';
  state.templates = await optional('dxf_templates');
  // A drawing imported before the saved mappings were read offers them now.
  if (state.drawing) render();

  function showEmpty() {
    fill(
      body,
      empty('افتح لوحة DXF أو DWG من مكتب الاستشاري لتظهر هنا، ثم حدّد طبقات المحاور والأعمدة والحدود والفتحات.'),
    );
  }

  async function importDrawing() {
    if (state.busy) return;
    state.busy = true;
    importButton.disabled = true;
    // Shown once the file chooser has closed and the reading begins.
    const stopListening = listen('dxf-reading', () => (busy.hidden = false));
    try {
      const drawing = await call('dxf_open', { path: null });
      if (!drawing) return;
      state.drawing = drawing;
      state.hidden = new Set();
      state.roles = {};
      render();
    } finally {
      stopListening();
      state.busy = false;
      importButton.disabled = false;
      busy.hidden = true;
    }
  }

  function render() {
    const d = state.drawing;
    const shapes = layerShapes(d);
    const home = viewBoxOf(drawnBox(d));
    let box = home;
    const groups = d.layers.map((name, i) =>
      svg(
        'g',
        { class: 'dxf-layer', 'data-layer': i },
        shapes[i].d ? svg('path', { d: shapes[i].d }) : null,
        shapes[i].texts.map((t) => svg('text', { x: t.x, y: t.y, 'font-size': t.h, class: 'dxf-text' }, t.s)),
      ),
    );
    const plan = svg(
      'svg',
      { class: 'dxf-plan', id: 'dxf-plan', viewBox: home.join(' '), preserveAspectRatio: 'xMidYMid meet' },
      groups,
    );
    const setBox = (b) => {
      box = b;
      plan.setAttribute('viewBox', b.join(' '));
    };
    plan.addEventListener(
      'wheel',
      (e) => {
        e.preventDefault();
        const r = plan.getBoundingClientRect();
        setBox(zoomBox(box, e.deltaY < 0 ? 0.8 : 1.25, (e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height));
      },
      { passive: false },
    );
    plan.addEventListener('pointerdown', (e) => {
      const start = { x: e.clientX, y: e.clientY, box };
      const r = plan.getBoundingClientRect();
      const scale = Math.max(box[2] / r.width, box[3] / r.height);
      const move = (m) =>
        setBox([
          start.box[0] - (m.clientX - start.x) * scale,
          start.box[1] - (m.clientY - start.y) * scale,
          start.box[2],
          start.box[3],
        ]);
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    });

    const style = () => {
      groups.forEach((g, i) => {
        const name = d.layers[i];
        g.setAttribute('class', `dxf-layer ${state.roles[name] ? `role-${state.roles[name]}` : ''}`);
        g.style.display = state.hidden.has(name) ? 'none' : '';
      });
    };
    style();

    const counts = [
      ['خطوط', d.lines.length / 5],
      ['خطوط متصلة وأقواس', d.polys.length],
      ['دوائر', d.circles.length / 4],
      ['نصوص', d.texts.length],
      ['بلوكات', d.inserts.length],
    ];
    const facts = h(
      'div',
      { class: 'dxf-facts', id: 'dxf-facts' },
      h('strong', { class: 'code', id: 'dxf-file' }, d.file),
      UNITS[d.units] ? h('span', { class: 'tag' }, `الوحدة: ${UNITS[d.units]}`) : null,
      counts.map(([label, n]) => h('span', { class: 'tag' }, `${label}: ${n}`)),
      d.skipped > 0 ? h('span', { class: 'tag off', id: 'dxf-skipped' }, `عناصر لم تُرسم: ${d.skipped}`) : null,
    );

    const layerRows = d.layers.map((name) => {
      const shown = h('input', {
        type: 'checkbox',
        checked: !state.hidden.has(name),
        title: 'إظهار / إخفاء',
        onchange: (e) => {
          if (e.target.checked) state.hidden.delete(name);
          else state.hidden.add(name);
          style();
        },
      });
      const role = select('role', ROLE_OPTIONS, state.roles[name] ?? '', {
        onchange: (e) => {
          if (e.target.value) state.roles[name] = e.target.value;
          else delete state.roles[name];
          style();
        },
      });
      return h(
        'li',
        { class: 'dxf-layer-row', 'data-name': name },
        shown,
        h('span', { class: 'layer-name' }, name),
        role,
      );
    });

    fill(
      body,
      facts,
      h(
        'div',
        { class: 'dxf-work' },
        h(
          'div',
          { class: 'dxf-view' },
          plan,
          button('عرض اللوحة كلها', () => setBox(home), {
            iconName: 'restore',
            iconOnly: true,
            kind: 'ghost dxf-home',
          }),
        ),
        h(
          'aside',
          { class: 'dxf-side' },
          section('الطبقات', h('ul', { class: 'dxf-layers', id: 'dxf-layers' }, layerRows)),
          section(
            'موديل الفيلا',
            h('p', { class: 'dxf-roles' }, 'حدّد طبقات المحاور والأعمدة وحدود الأدوار (أو طبّق قالب المكتب)، ثم:'),
            button('إنشاء موديل الفيلا من اللوحة', () => openVillaModel(), {
              kind: 'primary',
              iconName: 'plus',
              id: 'dxf-villa',
            }),
          ),
          templatesSection(),
        ),
      ),
    );
  }

  // The villa-model drawing built from the layers' roles, shown as the
  // villa tab draws it and saved to the chosen project.
  async function openVillaModel() {
    const first = villaModelFrom(state.drawing, state.roles);
    if (first.error) return showError(first.error);
    const projects = (await call('list_projects')) ?? [];
    if (projects.length === 0) return showError('لا توجد مشاريع بعد: أنشئ المشروع أولاً ثم احفظ فيه موديل الفيلا.');
    const chosen = projects.some((p) => p.id === forProject) ? forProject : projects[0].id;
    const preview = h('div', { class: 'dxf-villa-preview', id: 'dxf-villa-preview' });
    const facts = h('p', { class: 'dialog-note', id: 'dxf-villa-facts' });
    let built = first;
    const rebuild = (f) => {
      const next = villaModelFrom(state.drawing, state.roles, {
        floors: Number(f.elements.floors.value),
        height: Number(f.elements.height.value),
      });
      if (next.error) return showError(next.error);
      built = next;
      draw();
    };
    const draw = () => {
      const c = built.counts;
      fill(
        facts,
        `${c.axes} محور، ${c.columns} عمود، ${c.outlines} حد مغلق`,
        c.openings ? `، ${c.openings} فتحة` : '',
        c.leftOut ? ` — تُرك ${c.leftOut} شكل على طبقة الأعمدة مقاسه لا يصلح عموداً` : '',
      );
      fill(preview, planView(built.model, { compact: true }));
    };
    const baseName = String(state.drawing.file || '').replace(/\.[^.]*$/, '');
    const body = form(
      { id: 'dxf-villa-form' },
      [
        h(
          'div',
          { class: 'inline-fields' },
          field(
            'المشروع',
            select(
              'projectId',
              projects.map((p) => ({ value: p.id, label: isolateText(`${p.code} — ${p.name}`) })),
              chosen,
            ),
          ),
          field('اسم الموديل', input('name', { value: baseName })),
          field(
            'عدد الأدوار',
            select(
              'floors',
              FLOOR_NAMES.map((n, i) => ({ value: i + 1, label: String(i + 1) })),
              1,
              { onchange: (e) => rebuild(e.target.form) },
            ),
          ),
          field(
            'ارتفاع الدور (م)',
            input('height', {
              value: '3.5',
              inputmode: 'decimal',
              dir: 'ltr',
              onchange: (e) => rebuild(e.target.form),
            }),
          ),
        ),
        facts,
        preview,
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit', id: 'dxf-villa-save' }, 'حفظ في المشروع'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const projectId = Number(data.projectId);
        if (!(await saveVillaModel(projectId, data.name, built.model))) return;
        d.close();
        navigate(`/projects/${projectId}/villa`);
      },
    );
    const d = openDialog('موديل الفيلا من اللوحة', body, { id: 'dxf-villa-dialog', wide: true });
    draw();
  }

  // Saved mappings: list, apply, save under an office's name, delete. Shown
  // only when the program keeps them.
  function templatesSection() {
    if (state.templates === undefined) return null;
    const names = state.templates.map((t) => ({ value: t.name, label: t.name }));
    const chosen = select('template', names, names[0]?.value ?? '', { id: 'dxf-template' });
    const reload = async () => {
      state.templates = (await optional('dxf_templates')) ?? state.templates;
      render();
    };
    const saveForm = form(
      { id: 'dxf-template-form', class: 'inline-fields' },
      [
        field('اسم القالب', input('name', { required: true, placeholder: 'اسم مكتب الاستشاري' })),
        h('button', { class: 'btn primary', type: 'submit' }, 'حفظ القالب'),
      ],
      async (data) => {
        const saved = await optional('dxf_template_save', { name: data.name, map: JSON.stringify(mapOf(state.roles)) });
        if (saved === undefined) return;
        showNotice(`✔ حُفظ قالب «${data.name.trim()}»`);
        await reload();
      },
    );
    return section(
      'قوالب المكاتب',
      names.length
        ? h(
            'div',
            { class: 'inline-fields' },
            chosen,
            button(
              'تطبيق',
              () => {
                const t = state.templates.find((x) => x.name === chosen.value);
                if (!t) return;
                state.roles = rolesFrom(t.map, state.drawing.layers);
                render();
                showNotice(`✔ طُبّق قالب «${t.name}» على طبقات اللوحة`);
              },
              { id: 'dxf-template-apply' },
            ),
            button(
              'حذف',
              async () => {
                const name = chosen.value;
                if (!name) return;
                const yes = await confirmDialog('حذف القالب', `يتحذف قالب «${name}»؟`, 'حذف');
                if (!yes || (await optional('dxf_template_delete', { name })) === undefined) return;
                await reload();
              },
              { kind: 'danger', id: 'dxf-template-delete' },
            ),
          )
        : empty('مفيش قوالب محفوظة لسه.'),
      h('p', { class: 'dxf-roles' }, describeRoles(state.roles)),
      saveForm,
    );
  }
}

function describeRoles(roles) {
  const used = ROLES.map((r) => [r.label, Object.keys(roles).filter((n) => roles[n] === r.value).length]).filter(
    ([, n]) => n > 0,
  );
  if (used.length === 0) return 'لم تُحدَّد أدوار للطبقات.';
  return used.map(([label, n]) => `${label}: ${n}`).join(' · ');
}
