// The office's settings: the company's name and logo that reports carry,
// the defaults of Primavera (XER) exports, and the automatic daily backup.
// Every signed-in user sees them; administrators change them. The screen is
// a column of cards; further cards (this computer's link to a main device,
// say) join the list at the end of mount().
import { call, showError, showNotice } from '../../lib/call.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { isAdmin, session } from '../../lib/session.js';
import { button, field, form, input, section, select } from '../../lib/ui.js';
import { pictureInput, readAsDataUrl } from '../records/photos.js';

export const P6_VERSIONS = ['25.12', '24.12', '23.12', '22.12', '21.12', '20.12'];
const ENCODING_NAMES = { utf8: 'UTF-8', 1256: 'Windows-1256 (عربي)' };

export async function mount(root) {
  await loadStyle(new URL('./admin.css', import.meta.url));
  const [settings, logo, encoding] = await Promise.all([
    call('get_app_settings'),
    call('get_company_logo'),
    call('system_encoding'),
  ]);
  if (!settings || logo === undefined) return;
  const admin = isAdmin();
  fill(
    root,
    h(
      'div',
      { class: 'settings', id: 'settings' },
      h('div', { class: 'toolbar' }, h('h1', {}, 'الإعدادات')),
      section('شعار الشركة', logoCard(logo, admin)),
      section('إعدادات البرنامج', settingsForm(settings, encoding, admin)),
      session.info ? section('عن البرنامج', about(session.info)) : null,
    ),
  );
}

function logoCard(logo, admin) {
  const preview = h('div', { class: 'logo-preview', id: 'logo-preview' });
  const remove = button('حذف الشعار', () => setLogo(null), { kind: 'danger', iconName: 'trash', id: 'remove-logo' });
  const chooser = pictureInput(
    async ([file]) => {
      // Sent as chosen: the program checks the kind and size and says what is wrong.
      let data;
      try {
        data = await readAsDataUrl(file);
      } catch (e) {
        return showError(e);
      }
      await setLogo(data);
    },
    { multiple: false, id: 'logo-input' },
  );

  function show(url) {
    fill(preview, url ? h('img', { src: url, alt: 'شعار الشركة' }) : h('span', { class: 'empty' }, 'لا يوجد شعار'));
    preview.dataset.set = url ? '1' : '';
    remove.disabled = !url;
  }

  async function setLogo(dataUrl) {
    if ((await call('set_company_logo', { dataUrl })) === undefined) return;
    show(dataUrl);
    showNotice(dataUrl ? '✔ حُفظ شعار الشركة' : '✔ حُذف شعار الشركة');
  }

  show(logo);
  return h(
    'div',
    { class: 'logo-card' },
    preview,
    h(
      'div',
      { class: 'logo-side' },
      h('p', { class: 'dialog-note' }, 'يظهر الشعار في رأس التقارير. صورة PNG أو JPG أو WEBP، حتى نحو 1 ميجا.'),
      admin
        ? h(
            'div',
            { class: 'actions' },
            button('اختيار شعار…', () => chooser.click(), { iconName: 'image', id: 'choose-logo' }),
            remove,
            chooser,
          )
        : null,
    ),
  );
}

function settingsForm(settings, encoding, admin) {
  const here = ENCODING_NAMES[encoding] ?? encoding ?? '';
  const encodings = [
    { value: 'auto', label: here ? `تلقائي (على هذا الجهاز: ${here})` : 'تلقائي' },
    { value: 'utf8', label: 'UTF-8' },
    { value: '1256', label: 'Windows-1256 (عربي)' },
  ];
  const auto = h('input', { type: 'checkbox', name: 'auto', checked: settings.auto_backup, disabled: !admin });
  const f = form(
    { id: 'settings-form' },
    [
      h('h3', {}, 'الشركة'),
      h(
        'div',
        { class: 'form-grid' },
        field('اسم الشركة', input('company', { value: settings.company_name, maxlength: 120, disabled: !admin })),
      ),
      h('h3', {}, 'تصدير Primavera P6 (XER)'),
      h(
        'div',
        { class: 'form-grid' },
        field(
          'إصدار P6',
          select(
            'p6',
            P6_VERSIONS.map((v) => ({ value: v, label: v })),
            settings.p6_version,
            { disabled: !admin },
          ),
        ),
        // «تلقائي (على هذا الجهاز: UTF-8)» takes two columns to show whole.
        Object.assign(
          field('ترميز الملف', select('encoding', encodings, settings.xer_encoding, { disabled: !admin })),
          {
            className: 'field span-2',
          },
        ),
      ),
      h('h3', {}, 'النسخ الاحتياطية التلقائية'),
      h(
        'div',
        { class: 'form-grid' },
        h('label', { class: 'field check' }, auto, h('span', {}, 'نسخة تلقائية مرة في اليوم عند فتح البرنامج')),
        field(
          'عدد النسخ التلقائية المحفوظة',
          input('keep', {
            type: 'number',
            min: 1,
            max: 365,
            value: settings.backup_keep,
            required: true,
            disabled: !admin,
          }),
          'تُحذف الأقدم تلقائياً',
        ),
      ),
      admin
        ? h(
            'div',
            { class: 'actions' },
            h('button', { class: 'btn primary', type: 'submit', id: 'save-settings' }, 'حفظ الإعدادات'),
          )
        : h('p', { class: 'dialog-note' }, 'يغيّر الإعدادات مدير النظام فقط.'),
    ],
    async (data) => {
      const keep = Number(data.keep);
      const saved = await call('save_app_settings', {
        settings: {
          company_name: data.company,
          p6_version: data.p6,
          xer_encoding: data.encoding,
          auto_backup: auto.checked,
          // Out of range is the program's to refuse, with its own text.
          backup_keep: Number.isInteger(keep) && keep >= 0 && keep <= 100000 ? keep : 0,
        },
      });
      if (saved === undefined) return;
      f.elements.company.value = saved.company_name;
      showNotice('✔ حُفظت الإعدادات');
    },
  );
  return f;
}

function about(info) {
  return h(
    'dl',
    { class: 'about' },
    [
      ['البرنامج', `${info.name} ${info.version}`],
      ['المحرك', info.engine],
      ['إصدار قاعدة البيانات', String(info.db_schema)],
      ['ملف البيانات', info.db_path],
    ].map(([k, v]) => h('div', {}, h('dt', {}, k), h('dd', { class: k === 'ملف البيانات' ? 'code path' : '' }, v))),
  );
}
