// The signed-in user's own password.
import { call, clearError, showError, showNotice } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { field, form, input } from '../../lib/ui.js';
import { navigate } from '../../router.js';

export function mount(root) {
  const secret = (label, name, autocomplete) =>
    field(label, input(name, { type: 'password', required: true, autocomplete }));
  const f = form(
    { class: 'card', id: 'password-form' },
    [
      h('h1', {}, 'تغيير كلمة المرور'),
      secret('كلمة المرور الحالية', 'old', 'current-password'),
      secret('كلمة المرور الجديدة', 'new', 'new-password'),
      secret('تأكيد كلمة المرور الجديدة', 'confirm', 'new-password'),
      h('button', { class: 'btn primary', type: 'submit' }, 'تغيير كلمة المرور'),
    ],
    async (data) => {
      if (data.new !== data.confirm) return showError('كلمتا المرور غير متطابقتين');
      const r = await call('change_password', { old: data.old, new: data.new });
      if (r === undefined) return;
      clearError();
      navigate('/projects');
      showNotice('✔ تم تغيير كلمة المرور');
    },
  );
  fill(root, f);
  f.elements.old.focus();
}
