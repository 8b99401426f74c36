// The forms shown before anyone is signed in: the first administrator of a
// new database, the sign-in, and the way back in for a locked-out
// administrator with a reset file from the program's maker; under the first
// two, this computer's link to the office's main device. ONSIGNEDIN
// receives the signed-in user.
import { call, clearError, showError } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { linked } from '../../lib/session.js';
import { field, form, input } from '../../lib/ui.js';
import { linkStrip } from '../office/link.js';

function card(id, heading, fields, submitLabel, onSubmit) {
  return form(
    { class: 'card', id },
    [h('h1', {}, heading), fields, h('button', { class: 'btn primary', type: 'submit' }, submitLabel)],
    onSubmit,
  );
}

const text = (label, name, type = 'text', autocomplete = 'off') =>
  field(label, input(name, { type, autocomplete, required: true }));

export function showAdminForm(root, onSignedIn) {
  const f = card(
    'admin-form',
    'إنشاء حساب المدير الأول',
    [
      text('اسم المستخدم', 'username', 'text', 'username'),
      text('الاسم الظاهر', 'displayName'),
      text('كلمة المرور', 'password', 'password', 'new-password'),
    ],
    'إنشاء الحساب',
    async (data) => {
      const user = await call('create_admin', {
        username: data.username,
        displayName: data.displayName,
        password: data.password,
      });
      if (user) onSignedIn(user);
    },
  );
  fill(root, f, linkStrip());
  // Keys typed before any click go to the first field, as on the sign-in form.
  f.elements.username.focus();
}

// After a password reset the form comes back with the user name filled in
// and a notice above it. ALONE leaves out the link strip and the reset (the
// form shown over a screen whose session ended).
export function showLoginForm(root, onSignedIn, username = '', notice = '', { alone = false } = {}) {
  const f = card(
    'login-form',
    'تسجيل الدخول',
    [
      text('اسم المستخدم', 'username', 'text', 'username'),
      text('كلمة المرور', 'password', 'password', 'current-password'),
    ],
    'دخول',
    async (data) => {
      const user = await call('login', { username: data.username, password: data.password });
      if (user) onSignedIn(user);
    },
  );
  if (notice) f.querySelector('h1').after(h('p', { class: 'notice', role: 'status' }, notice));
  // Accounts of a linked computer live on the main device, and so does their reset.
  if (!linked() && !alone)
    f.append(
      h(
        'button',
        { class: 'link', id: 'forgot-password', type: 'button', onclick: () => showResetForm(root, onSignedIn) },
        'نسيت كلمة المرور؟',
      ),
    );
  fill(root, f, alone ? null : linkStrip());
  if (username) {
    f.elements.username.value = username;
    f.elements.password.focus();
  } else {
    f.elements.username.focus();
  }
}

// The reset file is read here as text; the program checks it.
function showResetForm(root, onSignedIn) {
  clearError();
  const file = h('input', { name: 'file', type: 'file', accept: '.cvreset', required: true });
  const f = card(
    'reset-form',
    'استرجاع كلمة المرور',
    [
      field('ملف الاسترجاع (cvreset)', file),
      text('كلمة المرور الجديدة', 'password', 'password', 'new-password'),
      text('تأكيد كلمة المرور الجديدة', 'confirm', 'password', 'new-password'),
    ],
    'تغيير كلمة المرور',
    async (data) => {
      if (data.password !== data.confirm) {
        showError('كلمتا المرور غير متطابقتين');
        return;
      }
      const username = await call('admin_reset', { text: await data.file.text(), password: data.password });
      if (username !== undefined) {
        clearError();
        showLoginForm(root, onSignedIn, username, 'تم تغيير كلمة المرور — سجّل الدخول بكلمة المرور الجديدة');
      }
    },
  );
  f.append(
    h(
      'button',
      {
        class: 'link',
        type: 'button',
        onclick: () => {
          clearError();
          showLoginForm(root, onSignedIn);
        },
      },
      'رجوع لتسجيل الدخول',
    ),
  );
  fill(root, f);
}
