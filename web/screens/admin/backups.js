// Backups, for administrators: the copies in the backup folder (automatic,
// by hand, and the safety copies made before each restore), a copy made now
// or saved to a chosen file, and a restore from a listed copy or a chosen
// file. A restore replaces all data, users included, after a safety copy of
// the current data; it ends the sign-in, so the page asks to sign in again.
import { call, showNotice } from '../../lib/call.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { button, confirmDialog, empty, openDialog, table } from '../../lib/ui.js';
import { epochNode } from '../../lib/clock.js';
import { KIND_NAMES, baseName, sizeText, stampOf } from './backup-names.js';

export async function mount(root) {
  await loadStyle(new URL('./admin.css', import.meta.url));
  const list = h('div', { id: 'backup-list' });
  const auto = h('p', { class: 'dialog-note', id: 'auto-note' });
  const settings = await call('get_app_settings');
  if (settings) {
    auto.textContent = settings.auto_backup
      ? `تُعمل نسخة تلقائية مرة في اليوم عند فتح البرنامج، ويُحتفظ بآخر ${settings.backup_keep} نسخة تلقائية.`
      : 'النسخ التلقائية متوقفة (من الإعدادات).';
  }

  // Buttons stay disabled while a copy or a restore runs.
  const busy = async (el, work) => {
    el.disabled = true;
    try {
      return await work();
    } finally {
      el.disabled = false;
    }
  };

  async function load() {
    const files = await call('list_backups');
    if (!files) return;
    fill(
      list,
      files.length
        ? table(
            [
              { label: 'الملف' },
              { label: 'النوع' },
              { label: 'الحجم', className: 'num' },
              { label: 'التاريخ', className: 'num' },
              { label: '', className: 'row-actions' },
            ],
            files.map((f) => ({
              attrs: { class: 'backup-row', 'data-file': f.file, 'data-kind': f.kind },
              cells: [
                h('span', { class: 'code' }, f.file),
                h(
                  'span',
                  { class: f.kind === 'auto' ? 'tag' : f.kind === 'manual' ? 'tag ok' : 'tag off' },
                  KIND_NAMES[f.kind] ?? f.kind,
                ),
                sizeText(f.size),
                epochNode(f.modified),
                button('استرجاع', (e) => restore(e.currentTarget, f.file), {
                  iconName: 'restore',
                  kind: 'restore-backup',
                }),
              ],
            })),
            { id: 'backup-table' },
          )
        : empty('لا توجد نسخ احتياطية في المجلد بعد'),
    );
  }

  const make = button(
    'نسخة احتياطية الآن',
    () =>
      busy(make, async () => {
        const r = await call('create_backup', { stamp: stampOf() });
        if (r === undefined) return;
        showNotice(`✔ حُفظت النسخة الاحتياطية (${r.lines} مشروع): ${baseName(r.path)}`);
        await load();
      }),
    { kind: 'primary', iconName: 'database', id: 'create-backup' },
  );
  const toFile = button(
    'حفظ نسخة في ملف…',
    () =>
      busy(toFile, async () => {
        const r = await call('backup_to_file', { stamp: stampOf() });
        if (r) showNotice(`✔ حُفظت النسخة الاحتياطية (${r.lines} مشروع): ${baseName(r.path)}`);
      }),
    { iconName: 'save', id: 'backup-to-file' },
  );
  const fromFile = button('استرجاع من ملف…', () => restore(fromFile, null), {
    iconName: 'upload',
    id: 'restore-from-file',
  });

  async function restore(el, file) {
    const yes = await confirmDialog(
      'استرجاع نسخة احتياطية',
      `${file ? `سيحل محتوى النسخة ${file}` : 'سيحل محتوى الملف الذي تختاره'} محل كل البيانات الحالية: المشاريع والمستخدمين والإعدادات. تُحفظ قبلها نسخة أمان من البيانات الحالية في مجلد النسخ، وبعد الاسترجاع يلزم تسجيل الدخول من جديد.`,
      'استرجاع',
    );
    if (!yes) return;
    const r = await busy(el, () =>
      file ? call('restore_backup', { file, stamp: stampOf() }) : call('restore_backup_file', { stamp: stampOf() }),
    );
    if (r) restored(r);
  }

  fill(
    root,
    h(
      'section',
      { id: 'backups' },
      h(
        'div',
        { class: 'toolbar' },
        h('h1', {}, 'النسخ الاحتياطية'),
        make,
        toFile,
        fromFile,
        button('فتح مجلد النسخ', () => call('open_backup_dir'), { iconName: 'folder', id: 'open-backup-dir' }),
      ),
      auto,
      list,
    ),
  );
  await load();
}

// The restore is done and nobody is signed in any more: the counts, then
// the sign-in form.
function restored(r) {
  let ended = false;
  const signIn = () => {
    if (ended) return;
    ended = true;
    d.close();
    document.dispatchEvent(
      new CustomEvent('orvel:session-ended', {
        detail: { notice: `تم الاسترجاع (${r.projects} مشروع، ${r.users} مستخدم) — سجّل الدخول من جديد` },
      }),
    );
  };
  const body = h(
    'div',
    { class: 'dialog-body', id: 'restore-result' },
    h('p', {}, 'تم استرجاع النسخة الاحتياطية.'),
    h(
      'dl',
      { class: 'about' },
      h('div', {}, h('dt', {}, 'المشاريع'), h('dd', { id: 'restored-projects' }, String(r.projects))),
      h('div', {}, h('dt', {}, 'المستخدمون'), h('dd', { id: 'restored-users' }, String(r.users))),
      h('div', {}, h('dt', {}, 'نسخة الأمان'), h('dd', { class: 'code path' }, r.safety_copy)),
    ),
    h('p', { class: 'dialog-note' }, 'انتهت جلسة الدخول مع الاسترجاع: سجّل الدخول من جديد بحساب من البيانات المسترجعة.'),
    h('div', { class: 'actions' }, button('تسجيل الدخول', signIn, { kind: 'primary', id: 'restore-sign-in' })),
  );
  const d = openDialog('تم الاسترجاع', body, { id: 'restore-dialog' });
  d.element.addEventListener('close', signIn);
}
