// Crews: for every executor of the project, how many of its activities run
// at once week by week, against the crews the office has for it (1 to 50,
// kept for the whole office). Weeks that need more crews than there are
// are marked.
import { call, clearError, showError, showNotice } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { empty, form, section } from '../../lib/ui.js';
import { projectHeader } from '../projects/project.js';
import { capOf, crewLoad, mergeCaps, weeksOver } from './model.js';

export async function mount(root, params) {
  await loadStyle(new URL('./tracking.css', import.meta.url));
  const projectId = Number(params.id);
  const schedule = await call('project_schedule', { projectId });
  if (!schedule) return;
  const writer = canWrite();
  const body = h('div', { class: 'project-body', id: 'project-crews' });
  root.classList.add('fill');
  fill(root, projectHeader(schedule.project, '/projects/:id/crews'), body);
  const loads = crewLoad(schedule.rows);
  let caps = (await call('crew_caps_get')) ?? {};

  function draw() {
    if (loads.length === 0) return fill(body, empty('لا توجد أنشطة لها منفذ في هذا المشروع'));
    const rows = loads.map((load) => {
      const cap = caps[load.executor] ?? null;
      const over = weeksOver(load, cap);
      const overSet = new Set(over);
      const weeks = [...load.weeks.keys()].sort((a, b) => a - b);
      return h(
        'tr',
        { class: over.length ? 'crew-row short' : 'crew-row', 'data-executor': load.executor },
        h('td', {}, load.executor),
        h('td', { class: 'num' }, String(load.activities)),
        h('td', { class: 'num' }, String(load.peak)),
        h(
          'td',
          {},
          writer
            ? h('input', {
                class: 'crew-cap',
                name: load.executor,
                type: 'number',
                min: 1,
                max: 50,
                value: cap ?? '',
                placeholder: '—',
              })
            : cap == null
              ? '—'
              : String(cap),
        ),
        h(
          'td',
          { class: 'num' },
          over.length
            ? h('span', { class: 'over-count', title: over.map(format).join('، ') }, `${over.length} أسبوع`)
            : cap
              ? 'تكفي'
              : '',
        ),
        h(
          'td',
          {},
          h(
            'div',
            { class: 'crew-weeks' },
            weeks.map((w) =>
              h('span', {
                class: overSet.has(w) ? 'crew-week over' : 'crew-week',
                title: `أسبوع ${format(w)}: ${load.weeks.get(w)} نشاط معاً`,
              }),
            ),
          ),
        ),
      );
    });
    const grid = h(
      'table',
      { class: 'grid', id: 'crew-table' },
      h(
        'thead',
        {},
        h(
          'tr',
          {},
          ['المنفذ', 'الأنشطة', 'أقصى تزامن', 'الفرق المتاحة', 'أسابيع العجز', 'الأسابيع'].map((t) => h('th', {}, t)),
        ),
      ),
      h('tbody', {}, rows),
    );
    fill(
      body,
      section(
        'الفرق لكل منفذ',
        h(
          'p',
          { class: 'dialog-note' },
          'عدد الفرق لكل منفذ (من 1 إلى 50) محفوظ للمكتب كله؛ يُعلَّم بالأحمر كل أسبوع تتزامن فيه أنشطة المنفذ أكثر من فرقه.',
        ),
        writer
          ? form(
              { id: 'crews-form' },
              [
                grid,
                h('div', { class: 'actions' }, h('button', { class: 'btn primary', type: 'submit' }, 'حفظ الفرق')),
              ],
              save,
            )
          : grid,
      ),
    );
  }

  async function save(data) {
    const changes = {};
    for (const load of loads) {
      const cap = capOf(data[load.executor]);
      if (Number.isNaN(cap)) return showError(`عدد فرق «${load.executor}» من 1 إلى 50`);
      changes[load.executor] = cap;
    }
    const next = mergeCaps(caps, changes);
    if ((await call('crew_caps_set', { caps: next })) === undefined) return;
    clearError();
    caps = (await call('crew_caps_get')) ?? next;
    draw();
    showNotice('✔ حُفظت الفرق');
  }

  draw();
}
