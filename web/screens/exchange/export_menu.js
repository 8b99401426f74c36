// The schedule's menu of files: the project saved as a project file, the
// schedule written as an Excel workbook, a Primavera XER file or an MS
// Project document in the export folder, the project sent to the take-off
// team, and (for writers) the renumbering of its activities.
import { call, showNotice } from '../../lib/call.js';
import { today } from '../../lib/days.js';
import { h } from '../../lib/dom.js';
import { button, field, form, openDialog, select } from '../../lib/ui.js';
import { pathNotice, writtenDialog } from './facts.js';
import { openRenumberDialog } from './renumber.js';
import { localStamp } from './stamp.js';

// PROJECT: the schedule's project summary; ROWS() its rows now; CODES() the
// display codes now; ONRENUMBERED() after the codes changed.
export function exportMenu({ project, writer, rows, codes, onRenumbered }) {
  const projectId = project.id;
  const item = (label, id, run) =>
    h(
      'button',
      {
        type: 'button',
        class: 'x-menu-item',
        id,
        role: 'menuitem',
        onclick: () => {
          close();
          run();
        },
      },
      label,
    );
  const list = h(
    'div',
    { class: 'x-menu-list', role: 'menu', id: 'export-menu-list', hidden: true },
    item('حفظ كملف مشروع', 'save-project-file', () => saveProjectFile(projectId)),
    item('إرسال لحصر', 'send-hasr', () => sendToTakeOff(projectId)),
    h('hr'),
    item('تصدير Excel', 'export-excel', () => exportExcel(projectId)),
    writer ? item('تصدير بريمافيرا (XER)…', 'export-xer', () => openXerDialog(projectId)) : null,
    writer ? item('تصدير MS Project (XML)', 'export-msp', () => exportMsp(projectId)) : null,
    writer ? h('hr') : null,
    writer
      ? item('ترقيم الأنشطة…', 'renumber', () =>
          openRenumberDialog({ projectId, rows: rows(), codes: codes(), onDone: onRenumbered }),
        )
      : null,
  );
  // No tooltip: the label says it, and one would lie over the open list.
  const toggle = button('ملفات', () => (list.hidden ? open() : close()), { iconName: 'download', id: 'export-menu' });
  toggle.setAttribute('aria-haspopup', 'menu');
  const element = h('div', { class: 'x-menu' }, toggle, list);

  const outside = (e) => {
    if (!element.contains(e.target)) close();
  };
  const keys = (e) => {
    if (e.key === 'Escape') close();
  };
  function open() {
    list.hidden = false;
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', keys);
  }
  function close() {
    list.hidden = true;
    document.removeEventListener('pointerdown', outside);
    document.removeEventListener('keydown', keys);
  }
  return element;
}

// What the user sees once a file command has answered: here, and in a page
// loaded again before the answer came (main.js). Nothing after a cancelled
// dialog (null) or a failure (undefined: call() has shown it).
export const fileOutcomes = {
  save_project_file: (path) => path && showNotice(pathNotice('✔ حُفظ المشروع في', path)),
  hasr_send: (path) => path && showNotice(pathNotice('✔ حُفظ ملف حصر في', path)),
  export_excel: (r) => r && writtenDialog('تصدير Excel', r.path, [['الصيغة', 'Excel (xlsx)']]),
  export_msp: (r) =>
    r &&
    writtenDialog('تصدير MS Project', r.path, [
      ['الأنشطة', String(r.lines)],
      ['الصيغة', r.encoding],
    ]),
  export_xer: (r) =>
    r &&
    writtenDialog('تصدير بريمافيرا (XER)', r.path, [
      ['الأسطر', String(r.lines)],
      ['الترميز', r.encoding],
    ]),
};

async function saveProjectFile(projectId) {
  fileOutcomes.save_project_file(await call('save_project_file', { projectId }));
}

async function sendToTakeOff(projectId) {
  fileOutcomes.hasr_send(await call('hasr_send', { projectId, now: localStamp() }));
}

async function exportExcel(projectId) {
  fileOutcomes.export_excel(await call('export_excel', { projectId }));
}

async function exportMsp(projectId) {
  fileOutcomes.export_msp(await call('export_msp', { projectId }));
}

const ENCODINGS = [
  { value: 'auto', label: 'تلقائي (حسب لغة النظام)' },
  { value: 'utf8', label: 'UTF-8' },
  { value: '1256', label: 'Windows-1256 (عربي)' },
];

// The encoding is asked each time; the office's setting is the default.
async function openXerDialog(projectId) {
  const settings = await call('get_app_settings');
  const chosen = ENCODINGS.some((e) => e.value === settings?.xer_encoding) ? settings.xer_encoding : 'auto';
  const body = form(
    { id: 'xer-form' },
    [
      field('ترميز الملف', select('encoding', ENCODINGS, chosen, { id: 'xer-encoding' })),
      h(
        'p',
        { class: 'dialog-note' },
        'يُكتب الملف في مجلد التصدير. اختر Windows-1256 لبرنامج بريمافيرا على جهاز لا يقرأ UTF-8.',
      ),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'تصدير'),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const r = await call('export_xer', { projectId, encoding: data.encoding, today: today() });
      if (r === undefined) return;
      d.close();
      fileOutcomes.export_xer(r);
    },
  );
  const d = openDialog('تصدير بريمافيرا (XER)', body, { id: 'xer-dialog' });
}
