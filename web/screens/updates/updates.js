// Offline updates: the running version, the update folder, the newest
// signed package found there with its notes, the packages refused and why,
// and installing the package found (after the user confirms; the program
// closes itself once the installer has started).
//
// Package notes and refusal reasons come from files: shown as text only.
import { call, showNotice } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { button, confirmDialog, empty, section } from '../../lib/ui.js';

const SIZE_UNITS = ['بايت', 'ك.ب', 'م.ب', 'ج.ب'];
export function sizeText(bytes) {
  let n = Number(bytes) || 0;
  let unit = 0;
  while (n >= 1024 && unit < SIZE_UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  return `${unit === 0 ? n : n.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

export async function mount(root) {
  const check = await call('check_update');
  if (!check) return;
  const found = check.found;
  const facts = h(
    'dl',
    { class: 'pair-list', id: 'update-facts' },
    h('dt', {}, 'النسخة الحالية'),
    h('dd', { class: 'code', id: 'update-current' }, check.current),
    h('dt', {}, 'مجلد التحديثات'),
    h('dd', { class: 'code', id: 'update-dir' }, check.dir),
  );
  const offer = found
    ? section(
        `تحديث متاح: النسخة ${found.version}`,
        h(
          'dl',
          { class: 'pair-list', id: 'update-found', 'data-version': found.version },
          h('dt', {}, 'تاريخ الإصدار'),
          h('dd', { class: 'code' }, found.released),
          h('dt', {}, 'ملف التثبيت'),
          h('dd', { class: 'code' }, `${found.setup} — ${sizeText(found.size)}`),
        ),
        found.notes ? h('div', { class: 'update-notes', id: 'update-notes' }, found.notes) : null,
        h(
          'div',
          { class: 'actions' },
          button('تثبيت التحديث', () => install(found), { kind: 'primary', iconName: 'update', id: 'update-install' }),
        ),
      )
    : section('لا يوجد تحديث', empty('مفيش تحديث أحدث من النسخة الحالية في مجلد التحديثات.'));
  fill(
    root,
    h(
      'section',
      { id: 'updates' },
      h('div', { class: 'toolbar' }, h('h1', {}, 'التحديثات')),
      section('البرنامج', facts),
      offer,
      check.rejected.length
        ? section(
            'ملفات تحديث مرفوضة',
            h(
              'ul',
              { class: 'update-rejected', id: 'update-rejected' },
              check.rejected.map((r) => h('li', {}, r)),
            ),
          )
        : null,
    ),
  );
}

async function install(found) {
  const yes = await confirmDialog(
    'تثبيت التحديث',
    `يتثبت التحديث للنسخة ${found.version}؟ البرنامج هيقفل لوحده بعد ما المثبّت يبدأ — احفظ شغلك الأول.`,
    'تثبيت',
    { danger: false },
  );
  if (!yes) return;
  const version = await call('install_update', {});
  if (version === undefined) return;
  showNotice(`✔ بدأ تثبيت النسخة ${version} — البرنامج هيقفل دلوقتي`);
}
