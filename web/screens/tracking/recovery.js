// How a late project can catch up: its finish against its target (the
// contract date, else the active baseline's finish), the single changes
// that would bring the finish earlier, the plan that combines the best of
// them and the finish it reaches. Writers apply an option: a shorter
// duration, or a start-to-start link; undo takes it back.
import { call, clearError, showNotice } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { button, empty, section } from '../../lib/ui.js';
import { loadProject, projectHeader, refreshUndo } from '../projects/project.js';
import { TARGET_KINDS, applyCall, optionText } from './model.js';

const KIND_NAMES = { crash: 'ضغط المدة', parallel: 'تداخل' };

export async function mount(root, params) {
  await loadStyle(new URL('./tracking.css', import.meta.url));
  const project = await loadProject(params.id);
  if (!project) return;
  const projectId = project.id;
  const writer = canWrite();
  const body = h('div', { class: 'project-body', id: 'project-recovery' });
  root.classList.add('fill');
  fill(root, projectHeader(project, '/projects/:id/recovery'), body);

  async function load() {
    fill(body, h('p', { class: 'empty' }, 'جارٍ تجربة الخيارات…'));
    const plan = await call('recovery_options', { projectId });
    if (!plan) return fill(body);
    draw(plan);
  }

  function draw(plan) {
    const late = plan.target != null ? plan.finish - plan.target : null;
    const inPlan = new Set(plan.plan);
    const fact = (label, value, cls) =>
      h('div', { class: 'fact' }, h('span', {}, label), h('strong', { class: cls }, value));
    fill(
      body,
      h(
        'div',
        { class: 'facts-row', id: 'recovery-facts' },
        fact('النهاية الحالية', format(plan.finish)),
        plan.target != null
          ? fact(`الهدف (${TARGET_KINDS[plan.target_kind] ?? plan.target_kind})`, format(plan.target))
          : fact('الهدف', 'لا تاريخ عقد ولا خط أساس'),
        late != null ? fact('التأخير', late > 0 ? `${late} يوم` : 'لا تأخير', late > 0 ? 'late' : 'ok') : null,
        fact(
          'نهاية الخطة',
          format(plan.plan_finish),
          plan.target != null && plan.plan_finish <= plan.target ? 'ok' : '',
        ),
        fact('أنشطة حرجة', String(plan.critical)),
        fact('تجارب', String(plan.tried)),
      ),
      section(
        `الخيارات (${plan.options.length})`,
        plan.options.length
          ? h(
              'table',
              { class: 'grid', id: 'recovery-options' },
              h(
                'thead',
                {},
                h(
                  'tr',
                  {},
                  ['', 'النوع', 'النشاط', 'الاقتراح', 'يوفّر', writer ? '' : null]
                    .filter((t) => t != null)
                    .map((t) => h('th', {}, t)),
                ),
              ),
              h(
                'tbody',
                {},
                plan.options.map((o, i) =>
                  h(
                    'tr',
                    {
                      class: inPlan.has(i) ? 'option-row in-plan' : 'option-row',
                      'data-kind': o.kind,
                      'data-act': o.act,
                    },
                    h(
                      'td',
                      { class: 'plan-mark', title: inPlan.has(i) ? 'ضمن الخطة المقترحة' : null },
                      inPlan.has(i) ? '★' : '',
                    ),
                    h('td', { class: 'nowrap' }, KIND_NAMES[o.kind] ?? o.kind),
                    h('td', {}, h('span', { class: 'code' }, o.act), ' ', o.act_name),
                    h(
                      'td',
                      {},
                      optionText(o),
                      o.kind === 'parallel' ? [' ', h('span', { class: 'code', dir: 'ltr' }, `SS+${o.lag}`)] : null,
                      o.succ_name ? ` — ${o.succ_name}` : '',
                    ),
                    h('td', { class: 'num nowrap' }, `${o.saves} يوم`),
                    writer
                      ? h(
                          'td',
                          { class: 'row-actions' },
                          button('تطبيق', () => apply(o), { kind: 'primary apply-option' }),
                        )
                      : null,
                  ),
                ),
              ),
            )
          : empty(
              plan.plan.length === 0 && late != null && late <= 0
                ? 'المشروع في موعده: لا حاجة للحاق'
                : 'لا يوجد تغيير واحد يقدّم النهاية',
            ),
        plan.plan.length
          ? h(
              'p',
              { class: 'dialog-note' },
              `★ الخطة المقترحة: ${plan.plan.length} خيار معاً تنهي المشروع ${format(plan.plan_finish)}.`,
            )
          : null,
      ),
    );
  }

  async function apply(option) {
    const [cmd, args] = applyCall(projectId, option);
    const r = await call(cmd, args);
    if (r === undefined) return;
    clearError();
    await load();
    showNotice(r && r.message ? r.message : '✔ طُبّق الخيار');
    refreshUndo(projectId);
  }

  await load();
}
