// A new project from the company's published template for one villa model,
// on the default calendar; its schedule opens once it is computed. PREFILL
// (a take-off file's proposal) fills the form: { title, about, code, name,
// client, model, plot }.
import { call } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { backTo, button, dateInput, datesOf, field, form, input, section, select, textOrNull } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { formLists, phaseOptions, plotFields, readPlot } from './fields.js';

export async function mount(root, params, prefill = {}) {
  const [models, lists] = await Promise.all([call('list_models'), formLists()]);
  if (!models) return;
  const modelSelect = select(
    'model',
    models.map((m) => ({ value: m.index, label: m.name })),
    prefill.model,
  );
  const startPhase = select('startPhase', []);
  const endPhase = select('endPhase', []);
  const loadPhases = async () => {
    const phases = await call('phase_choices', { modelIdx: Number(modelSelect.value) });
    if (!phases) return;
    fill(startPhase, ...phaseOptions(phases, false));
    fill(endPhase, ...phaseOptions(phases, true));
  };
  modelSelect.addEventListener('change', loadPhases);

  const f = form(
    { class: 'wide-form', id: 'create-project-form' },
    [
      section(
        'المشروع',
        h(
          'div',
          { class: 'form-grid' },
          field('رقم المشروع', input('code', { required: true, value: prefill.code })),
          field('اسم المشروع', input('name', { required: true, value: prefill.name })),
          field('المالك', input('client', { value: prefill.client })),
          // The models' long names («قسيمة / سرداب ودورين وسطح») take two columns.
          Object.assign(field('نموذج الفيلا', modelSelect), { className: 'field span-2' }),
          field('القالب', input('template', { value: 'أحدث قالب منشور', disabled: true })),
          field('التقويم', input('calendar', { value: 'التقويم الافتراضي', disabled: true })),
        ),
      ),
      section(
        'التواريخ والمراحل',
        h(
          'div',
          { class: 'form-grid' },
          field('تاريخ البداية', dateInput('start')),
          field('تاريخ القواعد', dateInput('footing')),
          field('النهاية التعاقدية', dateInput('target')),
          field('مرحلة البداية', startPhase),
          field('حتى مرحلة', endPhase),
        ),
      ),
      section('القسيمة', h('div', { class: 'form-grid' }, plotFields(prefill.plot, lists))),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'إنشاء'),
        button('رجوع', backTo('/projects')),
      ),
    ],
    async (data) => {
      const dates = datesOf(data, ['start', 'target', 'footing']);
      if (!dates) return;
      const calc = await call('create_project', {
        input: {
          code: data.code,
          name: data.name,
          client: textOrNull(data.client),
          model_idx: Number(modelSelect.value),
          start: dates.start,
          target: dates.target,
          footing: dates.footing,
          start_phase: startPhase.value ? Number(startPhase.value) : null,
          end_phase: endPhase.value ? Number(endPhase.value) : null,
          plot: readPlot(data),
        },
      });
      if (calc) navigate(`/projects/${calc.project_id}/schedule`);
    },
  );
  fill(root, h('div', { class: 'toolbar' }, h('h1', {}, prefill.title ?? 'مشروع جديد')), prefill.about ?? null, f);
  if (models.length) await loadPhases();
}
