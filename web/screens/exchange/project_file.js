// Opening a project file (.cvproj): what the file holds, shown before it
// becomes a new project of this computer under a code and a name the user
// may change. Writers open a file from the project list; a file handed to
// the program at start or by a second start arrives as the page event
// "orvel:project-file".
import { call, showNotice } from '../../lib/call.js';
import { timeNode } from '../../lib/clock.js';
import { format } from '../../lib/days.js';
import { h } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { button, field, form, input, openDialog } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { facts, pathText } from './facts.js';

// Asks for a file with the program's open dialog, then shows it.
export async function openProjectFile() {
  const opened = await call('open_project_file', {});
  if (opened) await showProjectFile(opened);
}

// Listens for files handed over by the program (see main.js).
export function listenForProjectFiles() {
  document.addEventListener('orvel:project-file', (e) => {
    const file = e.detail?.file;
    if (file && canWrite()) showProjectFile(file);
  });
}

// The calendar the new project will run on, in words.
export function calendarLine(preview) {
  if (preview.calendar_name == null) return 'التقويم الافتراضي لهذا الجهاز';
  if (preview.calendar_match != null) return `«${preview.calendar_match}» — تقويم مطابق موجود على هذا الجهاز`;
  return `«${preview.calendar_name}» — يُضاف تقويماً جديداً`;
}

// A code of this computer's list that is still free: CODE-2, CODE-3, …
function freeCode(code, taken) {
  for (let n = 2; ; n++) if (!taken.has(`${code}-${n}`)) return `${code}-${n}`;
}

// OPENED: { path, preview } as open_project_file answers it.
export async function showProjectFile(opened) {
  const { path, preview } = opened;
  let code = preview.code;
  if (preview.code_exists) {
    const projects = (await call('list_projects')) ?? [];
    code = freeCode(preview.code, new Set(projects.map((p) => p.code)));
  }
  const body = form(
    { id: 'project-file-form' },
    [
      facts(
        [
          ['الملف', pathText(path)],
          ['المشروع في الملف', `${preview.code} — ${preview.name}`],
          ['نموذج الفيلا', preview.model_name],
          ['الأنشطة', String(preview.activities)],
          ['تاريخ التصدير', preview.exported ? timeNode(preview.exported) : '—'],
          ['التقويم', calendarLine(preview)],
        ],
        { id: 'project-file-facts' },
      ),
      preview.code_exists
        ? h(
            'p',
            { class: 'notice warn', id: 'code-exists' },
            `رقم المشروع ${preview.code} مستخدم على هذا الجهاز — سيُضاف المشروع برقم جديد يمكنك تغييره.`,
          )
        : null,
      h(
        'div',
        { class: 'pair' },
        field('رقم المشروع', input('code', { value: code, required: true })),
        field('اسم المشروع', input('name', { value: preview.name, required: true })),
      ),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'استيراد'),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const calc = await call('import_project_file', { path, code: data.code, name: data.name });
      if (calc === undefined) return;
      d.close();
      showNotice(
        `✔ استُورد المشروع ${String(data.code).trim()} — ${calc.activities} نشاط، النهاية ${format(calc.finish)}`,
      );
      navigate(`/projects/${calc.project_id}/schedule`);
    },
  );
  const d = openDialog('فتح ملف مشروع', body, { id: 'project-file-dialog', wide: true });
  return d;
}
