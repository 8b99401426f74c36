// A new project built from scratch: no template activities, its own WBS
// tree and activities added afterwards, on the default calendar. Its
// screen opens once it is made.
import { call, showError } from '../../lib/call.js';
import { today } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { backTo, button, dateInput, datesOf, field, form, input, section, textOrNull } from '../../lib/ui.js';
import { navigate } from '../../router.js';

export async function mount(root) {
  const f = form(
    { class: 'wide-form', id: 'create-scratch-form' },
    [
      section(
        'المشروع',
        h('p', { class: 'dialog-note' }, 'مشروع بلا أنشطة القالب: تبني هيكل WBS وأنشطته وعلاقاته بنفسك.'),
        h(
          'div',
          { class: 'form-grid' },
          field('رقم المشروع', input('code', { required: true })),
          field('اسم المشروع', input('name', { required: true })),
          field('المالك', input('client')),
          field('التقويم', input('calendar', { value: 'التقويم الافتراضي', disabled: true })),
        ),
      ),
      section(
        'التواريخ',
        h(
          'div',
          { class: 'form-grid' },
          field('تاريخ البداية', dateInput('start', today(), { required: true })),
          field('النهاية التعاقدية', dateInput('target')),
        ),
      ),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'إنشاء'),
        button('رجوع', backTo('/projects')),
      ),
    ],
    async (data) => {
      const dates = datesOf(data, ['start', 'target']);
      if (!dates) return;
      if (dates.start == null) {
        showError('تاريخ البداية مطلوب');
        return;
      }
      const calc = await call('create_scratch_project', {
        input: {
          code: data.code,
          name: data.name,
          client: textOrNull(data.client),
          start: dates.start,
          target: dates.target,
        },
      });
      if (calc) navigate(`/projects/${calc.project_id}/scratch`);
    },
  );
  fill(root, h('div', { class: 'toolbar' }, h('h1', {}, 'مشروع جديد من الصفر')), f);
}
