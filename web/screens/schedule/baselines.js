// The project's baselines: frozen copies of its dates under a name. The
// active one draws a thin bar under each activity's bar and gives each row
// its finish variance. Writers save a new one (it becomes the active one),
// rename, delete, and choose the active one or none. EDIT(run) runs a
// change through the schedule screen so the chart is drawn again.
import { call } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { format } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { button, confirmDialog, empty, form, input, openDialog } from '../../lib/ui.js';

export async function openBaselines({ projectId, writer, edit }) {
  const listBox = h('div', { id: 'baseline-list' });
  const body = h(
    'div',
    { class: 'dialog-body baselines' },
    writer
      ? form(
          { id: 'save-baseline-form', class: 'compact inline' },
          [
            input('name', { placeholder: 'اسم خط الأساس (مثال: العقد الأصلي)', required: true, maxlength: 60 }),
            h('button', { class: 'btn primary', type: 'submit' }, 'حفظ خط أساس'),
          ],
          async (data, f) => {
            const ok = await change(
              () => call('save_baseline', { projectId, name: data.name }),
              `✔ حُفظ خط الأساس «${data.name.trim()}»`,
            );
            if (ok) f.reset();
          },
        )
      : null,
    listBox,
  );
  const d = openDialog('خطوط الأساس', body, { id: 'baselines-dialog', wide: true });

  // One change: the list it answers is shown, and the schedule drawn again.
  async function change(run, message) {
    let list;
    const ok = await edit(async () => {
      list = await run();
      return list === undefined ? undefined : { message };
    });
    // After a refusal the list shows the baselines as they still are.
    draw(list ?? shown);
    return ok;
  }

  let shown = [];
  function draw(list) {
    shown = list;
    if (list.length === 0) return fill(listBox, empty('لا خطوط أساس محفوظة لهذا المشروع'));
    const none = !list.some((b) => b.active);
    fill(
      listBox,
      h(
        'table',
        { class: 'grid', id: 'baseline-table' },
        h(
          'thead',
          {},
          h(
            'tr',
            {},
            ['الفعّال', 'الاسم', 'البداية', 'النهاية', 'الأنشطة', 'حُفظ في', ''].map((t) => h('th', {}, t)),
          ),
        ),
        h(
          'tbody',
          {},
          list.map((b) =>
            h(
              'tr',
              { class: b.active ? 'baseline-row active' : 'baseline-row', 'data-id': b.id, 'data-name': b.name },
              h(
                'td',
                {},
                h('input', {
                  type: 'radio',
                  name: 'active-baseline',
                  checked: b.active,
                  disabled: !writer,
                  class: 'activate-baseline',
                  onchange: () =>
                    change(
                      () => call('set_active_baseline', { projectId, baselineId: b.id }),
                      `✔ خط الأساس الفعّال «${b.name}»`,
                    ),
                }),
              ),
              h('td', {}, b.name),
              h('td', { class: 'num' }, format(b.start)),
              h('td', { class: 'num' }, format(b.finish)),
              h('td', { class: 'num' }, String(b.activities)),
              h('td', { class: 'num' }, shownTime(b.created_at)),
              h(
                'td',
                { class: 'row-actions' },
                writer
                  ? [
                      button('تغيير الاسم', () => rename(b), {
                        iconName: 'edit',
                        iconOnly: true,
                        kind: 'ghost rename-baseline',
                      }),
                      button('حذف', () => remove(b), {
                        iconName: 'trash',
                        iconOnly: true,
                        kind: 'ghost delete-baseline',
                      }),
                    ]
                  : null,
              ),
            ),
          ),
        ),
      ),
      h(
        'label',
        { class: 'check-inline no-baseline' },
        h('input', {
          type: 'radio',
          name: 'active-baseline',
          id: 'no-baseline',
          checked: none,
          disabled: !writer,
          onchange: () =>
            change(() => call('set_active_baseline', { projectId, baselineId: null }), '✔ لا خط أساس فعّال'),
        }),
        'بدون خط أساس فعّال',
      ),
    );
  }

  function rename(b) {
    const f = form(
      { id: 'rename-baseline-form' },
      [
        input('name', { value: b.name, required: true, maxlength: 60 }),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit' }, 'حفظ'),
          button('رجوع', () => r.leave()),
        ),
      ],
      async (data) => {
        const ok = await change(
          () => call('rename_baseline', { projectId, baselineId: b.id, name: data.name }),
          `✔ تغيّر اسم خط الأساس إلى «${data.name.trim()}»`,
        );
        if (ok) r.close();
      },
    );
    const r = openDialog('تغيير اسم خط الأساس', f, { id: 'rename-baseline-dialog' });
  }

  async function remove(b) {
    if (!(await confirmDialog('حذف خط الأساس', `هل تريد حذف خط الأساس «${b.name}»؟`, 'حذف'))) return;
    await change(() => call('delete_baseline', { projectId, baselineId: b.id }), `✔ حُذف خط الأساس «${b.name}»`);
  }

  const list = await call('list_baselines', { projectId });
  if (list) draw(list);
  return d;
}
