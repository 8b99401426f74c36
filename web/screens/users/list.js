// The office's user accounts, for administrators: who may sign in and with
// what role; adding an account, changing its name, role or state, and
// setting a new password for it.
import { call, showError, showNotice } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { fill, h } from '../../lib/dom.js';
import { ROLE_NAMES, session } from '../../lib/session.js';
import { button, field, form, input, openDialog, select, table } from '../../lib/ui.js';
import { refresh } from '../../router.js';

const ROLES = Object.entries(ROLE_NAMES).map(([value, label]) => ({ value, label }));

export async function mount(root) {
  const users = await call('list_users');
  if (!users) return;
  fill(
    root,
    h(
      'section',
      { id: 'users' },
      h(
        'div',
        { class: 'toolbar' },
        h('h1', {}, 'المستخدمون'),
        h('span', { class: 'count' }, `${users.length} حساب`),
        button('مستخدم جديد', addUser, { kind: 'primary', iconName: 'plus', id: 'add-user' }),
      ),
      table(
        [
          { label: 'اسم المستخدم' },
          { label: 'الاسم الظاهر' },
          { label: 'الصلاحية' },
          { label: 'الحالة' },
          { label: 'أُنشئ في', className: 'num' },
          { label: 'آخر دخول', className: 'num' },
          { label: '', className: 'row-actions' },
        ],
        users.map((u) => ({
          attrs: { class: 'user-row', 'data-username': u.username },
          cells: [
            h('span', { class: 'code' }, u.username),
            u.display_name,
            ROLE_NAMES[u.role] ?? u.role,
            h('span', { class: u.active ? 'tag ok' : 'tag off' }, u.active ? 'فعّال' : 'موقوف'),
            h('span', { class: 'code' }, shownTime(u.created_at, 'utc')),
            u.last_login ? h('span', { class: 'code' }, shownTime(u.last_login, 'utc')) : '—',
            [
              button('تعديل', () => editUser(u), { iconName: 'edit', iconOnly: true, kind: 'ghost edit-user' }),
              button('كلمة مرور جديدة', () => resetPassword(u), {
                iconName: 'key',
                iconOnly: true,
                kind: 'ghost reset-password',
              }),
            ],
          ],
        })),
        { id: 'user-table' },
      ),
    ),
  );
}

const submitRow = (label, back) =>
  h('div', { class: 'actions' }, h('button', { class: 'btn primary', type: 'submit' }, label), button('رجوع', back));

function addUser() {
  const body = form(
    { id: 'add-user-form' },
    [
      field('اسم المستخدم', input('username', { required: true, autocomplete: 'off' })),
      field('الاسم الظاهر', input('displayName', { required: true })),
      field(
        'كلمة المرور',
        input('password', { type: 'password', required: true, autocomplete: 'new-password' }),
        '8 أحرف على الأقل',
      ),
      field('الصلاحية', select('role', ROLES, 'engineer')),
      submitRow('إضافة', () => d.leave()),
    ],
    async (data) => {
      const row = await call('add_user', data);
      if (row === undefined) return;
      d.close();
      await refresh();
      showNotice(`✔ أُضيف المستخدم ${row.username}`);
    },
  );
  const d = openDialog('مستخدم جديد', body, { id: 'add-user-dialog' });
}

// Sends only what changed; an administrator's own role and state stay as
// they are (the program refuses those changes with its own text).
function editUser(user) {
  const self = session.user && session.user.id === user.id;
  const active = h('input', { type: 'checkbox', name: 'active', checked: user.active, disabled: self });
  const body = form(
    { id: 'edit-user-form' },
    [
      field('اسم المستخدم', input('username', { value: user.username, disabled: true })),
      field('الاسم الظاهر', input('displayName', { value: user.display_name, required: true })),
      field('الصلاحية', select('role', ROLES, user.role, { disabled: self })),
      h('label', { class: 'field check' }, active, h('span', {}, 'الحساب فعّال')),
      submitRow('حفظ', () => d.leave()),
    ],
    async (data) => {
      const update = {};
      if (data.displayName !== user.display_name) update.display_name = data.displayName;
      if (!self && data.role !== user.role) update.role = data.role;
      if (!self && active.checked !== user.active) update.active = active.checked;
      if (Object.keys(update).length === 0) {
        d.close();
        return;
      }
      const row = await call('update_user', { id: user.id, update });
      if (row === undefined) return;
      d.close();
      await refresh();
      showNotice(`✔ حُفظ حساب ${row.username}`);
    },
  );
  const d = openDialog(`تعديل ${user.username}`, body, { id: 'edit-user-dialog' });
}

function resetPassword(user) {
  const body = form(
    { id: 'reset-password-form' },
    [
      field(
        'كلمة المرور الجديدة',
        input('password', { type: 'password', required: true, autocomplete: 'new-password' }),
      ),
      field('تأكيد كلمة المرور', input('confirm', { type: 'password', required: true, autocomplete: 'new-password' })),
      submitRow('تعيين', () => d.leave()),
    ],
    async (data) => {
      if (data.password !== data.confirm) return showError('كلمتا المرور غير متطابقتين');
      const r = await call('reset_password', { id: user.id, password: data.password });
      if (r === undefined) return;
      d.close();
      showNotice(`✔ تغيّرت كلمة مرور ${user.username}`);
    },
  );
  const d = openDialog(`كلمة مرور جديدة لـ ${user.username}`, body, { id: 'reset-password-dialog' });
}
