// The office's working calendars: the default one first, each with the
// number of projects on it. Administrators copy, rename and delete them.
import { call, clearError, showNotice } from '../../lib/call.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { isAdmin } from '../../lib/session.js';
import { button, confirmDialog, empty, field, form, input, openDialog } from '../../lib/ui.js';
import { navigate, refresh } from '../../router.js';

export async function mount(root) {
  await loadStyle(new URL('./calendars.css', import.meta.url));
  const calendars = await call('list_calendars');
  if (!calendars) return;
  const admin = isAdmin();
  const open = (c) => navigate(`/calendars/${c.id}`);
  fill(
    root,
    h(
      'div',
      { class: 'calendars', id: 'calendars' },
      h(
        'div',
        { class: 'toolbar' },
        h('h1', {}, 'التقويمات'),
        h('span', { class: 'count' }, `${calendars.length} تقويم`),
      ),
      h(
        'section',
        { class: 'card-section' },
        calendars.length
          ? h(
              'table',
              { class: 'grid', id: 'calendar-table' },
              h(
                'thead',
                {},
                h(
                  'tr',
                  {},
                  ['التقويم', 'المشاريع', ''].map((t) => h('th', {}, t)),
                ),
              ),
              h(
                'tbody',
                {},
                calendars.map((c) =>
                  h(
                    'tr',
                    {
                      class: 'calendar-row clickable',
                      'data-id': c.id,
                      'data-name': c.name,
                      onclick: (e) => !e.target.closest('button') && open(c),
                    },
                    h('td', {}, c.name, c.is_default ? h('span', { class: 'tag ok' }, 'الافتراضي') : null),
                    h('td', { class: 'num' }, String(c.projects)),
                    h(
                      'td',
                      { class: 'row-actions' },
                      button('عرض', () => open(c), { iconName: 'calendar', kind: 'ghost' }),
                      admin
                        ? button('نسخ', () => copyCalendar(c), { iconName: 'copy', kind: 'ghost copy-calendar' })
                        : null,
                      admin
                        ? button('تغيير الاسم', () => renameCalendar(c), {
                            iconName: 'edit',
                            kind: 'ghost rename-calendar',
                          })
                        : null,
                      admin && !c.is_default
                        ? button('حذف', () => deleteCalendar(c), { iconName: 'trash', kind: 'danger delete-calendar' })
                        : null,
                    ),
                  ),
                ),
              ),
            )
          : empty('لا توجد تقويمات'),
      ),
    ),
  );
}

// One name asked for in a dialog; RUN(name) makes the change and answers
// a truthy value when it is done.
function nameDialog(title, id, value, label, run) {
  const body = form(
    { id },
    [
      field('اسم التقويم', input('name', { value, required: true, maxlength: 60 })),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, label),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      if (await run(data.name)) d.close();
    },
  );
  const d = openDialog(title, body, { id: `${id}-dialog` });
}

function copyCalendar(c) {
  nameDialog(`نسخ التقويم «${c.name}»`, 'copy-calendar-form', `${c.name} - نسخة`, 'نسخ', async (name) => {
    const id = await call('calendar_copy', { sourceId: c.id, name });
    if (id === undefined) return false;
    clearError();
    navigate(`/calendars/${id}`);
    showNotice(`✔ نُسخ التقويم إلى «${name.trim()}»`);
    return true;
  });
}

function renameCalendar(c) {
  nameDialog(`تغيير اسم «${c.name}»`, 'rename-calendar-form', c.name, 'حفظ', async (name) => {
    if ((await call('calendar_rename', { calendarId: c.id, name })) === undefined) return false;
    clearError();
    await refresh();
    showNotice(`✔ تغيّر اسم التقويم إلى «${name.trim()}»`);
    return true;
  });
}

async function deleteCalendar(c) {
  const yes = await confirmDialog('حذف التقويم', `هل تريد حذف التقويم «${c.name}» بعطلاته؟`, 'حذف');
  if (!yes) return;
  if ((await call('calendar_delete', { calendarId: c.id })) === undefined) return;
  clearError();
  await refresh();
  showNotice(`✔ حُذف التقويم «${c.name}»`);
}
