// What the screens of one project share: finding the project, its header
// (breadcrumbs, the project's tabs, undo and redo) and the copy dialog.
import { call, clearError, quiet, showError, showNotice, waitsForOutcome } from '../../lib/call.js';
import { h } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { canWrite } from '../../lib/session.js';
import { button, confirmDialog, field, form, input, openDialog } from '../../lib/ui.js';
import { fillPath, keepHeadsWith, mayRedraw, projectTabs, refresh } from '../../router.js';

// The project's summary as the project list gives it; undefined, with the
// error shown, when it cannot be read or is not there (deleted, say).
export async function loadProject(id) {
  const projects = await call('list_projects');
  if (!projects) return undefined;
  const project = projects.find((p) => p.id === Number(id));
  if (!project) showError('المشروع غير موجود');
  return project;
}

export const projectTitle = (p) => `${p.code} — ${p.name}`;

// The first tab of a project of PROJECT's kind: where opening it leads.
export const projectHome = (project) => fillPath(projectTabs(project.kind)[0].path, { id: project.id });

// What undo and redo say while an undo or a redo whose reply was lost waits
// for its outcome: a second press might take back another step.
export const UNDO_WAITS =
  'لسه مش معروف إذا كانت الخطوة اللي فاتت («تراجع» أو «إعادة») اتسجلت على الجهاز الرئيسي — استنى ردّه قبل ما تاخد خطوة تانية';

// The header of a project's screens. ACTIVE is the route path of the tab
// shown. After an undo or a redo the screen is mounted afresh.
export function projectHeader(project, active) {
  const undo = button('تراجع', () => undoRedo(false), { iconName: 'undo', id: 'undo' });
  const redo = button('إعادة', () => undoRedo(true), { iconName: 'redo', id: 'redo' });
  undo.disabled = redo.disabled = true;

  // A refusal (its text shown by call) may have ended the history or taken
  // the step away: the buttons then offer what is left. The call names the
  // step the button showed as it was clicked, so that a change made
  // meanwhile elsewhere (the same user's, on another computer) is refused
  // rather than taken back in its place. The screen is drawn again after
  // the step: what is typed in it is asked about first. An undo or a redo
  // whose reply was lost ends once its outcome is told (lib/call.js), as it
  // would have at once; until then neither button takes a step.
  async function undoRedo(redoing) {
    if (waitsForOutcome('undo_redo')) {
      showError(UNDO_WAITS);
      return;
    }
    const shown = (redoing ? redo : undo).dataset.step;
    const step = shown ? Number(shown) : undefined;
    if (!(await mayRedraw())) return;
    const r = await call('undo_redo', { projectId: project.id, redo: redoing, step });
    if (r === undefined) {
      await refreshUndo(project.id, undo, redo);
      return;
    }
    clearError();
    await refresh();
    showNotice(r.message);
  }

  const tabs = projectTabs(project.kind);
  const current = tabs.find((r) => r.path === active);
  const head = h(
    'header',
    { class: 'project-head', id: 'project-head', 'data-project': project.id },
    h(
      'div',
      { class: 'head-row' },
      h(
        'nav',
        { class: 'crumbs', 'aria-label': 'المسار' },
        h('a', { href: '#/projects' }, 'المشاريع'),
        icon('chevron'),
        h('h1', { id: 'project-title' }, projectTitle(project)),
        project.scenario_of != null ? h('span', { class: 'tag' }, 'سيناريو') : null,
        current ? [icon('chevron'), h('span', { class: 'crumb-here' }, current.title)] : null,
      ),
      canWrite() ? h('div', { class: 'undo-redo' }, undo, redo) : null,
    ),
    tabStrip(tabs, current, project),
  );
  if (canWrite()) refreshUndo(project.id, undo, redo);
  return head;
}

// The project's tabs on one line. Past the window's width the line scrolls
// sideways, by the wheel or by the arrows at its ends, which show only
// while there is more to see that way; the open tab is brought into view,
// and again whenever the line's room changes (the window, the side menu).
// The line shows no scroll bar of its own: it would lie over the labels.
function tabStrip(tabs, current, project) {
  const strip = h(
    'nav',
    { class: 'tabs', 'aria-label': 'أقسام المشروع' },
    tabs.map((r) =>
      h(
        'a',
        { class: r === current ? 'tab active' : 'tab', href: `#${fillPath(r.path, { id: project.id })}` },
        r.title,
      ),
    ),
  );
  // TOWARD 1 scrolls on to the tabs beyond the line's far (left) end, -1 back.
  const arrow = (toward, id, label) =>
    h(
      'button',
      {
        class: `tab-arrow ${toward > 0 ? 'tab-arrow-end' : 'tab-arrow-start'}`,
        type: 'button',
        id,
        title: label,
        'aria-label': label,
        hidden: true,
        onclick: () => {
          strip.scrollBy({ left: -toward * Math.max(80, strip.clientWidth * 0.7) });
          fitTabs(line);
        },
      },
      icon('chevron'),
    );
  const line = h(
    'div',
    { class: 'tab-strip' },
    arrow(-1, 'tabs-back', 'الأقسام السابقة'),
    strip,
    arrow(1, 'tabs-more', 'المزيد من الأقسام'),
  );
  strip.addEventListener(
    'wheel',
    (e) => {
      // The wheel moves the line on toward its far end; a sideways swipe the way it goes.
      const by = e.deltaX - e.deltaY;
      if (!by || strip.scrollWidth <= strip.clientWidth) return;
      strip.scrollLeft += by;
      e.preventDefault();
    },
    { passive: false },
  );
  strip.addEventListener('scroll', () => fitTabs(line), { passive: true });
  // The arrows narrow the tabs' part of the line as they show; the line
  // itself changes only with the window and the menu beside it, and is
  // first measured once it is laid out.
  new ResizeObserver(() => fitTabs(line)).observe(strip);
  new ResizeObserver(() => showOpenTab(line)).observe(line);
  return line;
}

// The arrows of LINE (a tab strip) show while there is more to see their
// way, and a tab that the line's end cuts is not drawn: half a label
// («بيانا») reads as another word. The arrow at that end leads to it whole.
function fitTabs(line) {
  const strip = line.querySelector('.tabs');
  const room = strip.scrollWidth - strip.clientWidth;
  const at = Math.abs(strip.scrollLeft);
  line.querySelector('.tab-arrow-start').hidden = !(room > 1 && at > 1);
  line.querySelector('.tab-arrow-end').hidden = !(room > 1 && at < room - 1);
  const box = strip.getBoundingClientRect();
  for (const tab of strip.children) {
    const r = tab.getBoundingClientRect();
    tab.classList.toggle('tab-cut', r.left < box.left - 1 || r.right > box.right + 1);
  }
}

// Brings LINE's open tab into view whole; the arrows that show then narrow
// the line, so it is brought in once more after them.
function showOpenTab(line) {
  const open = line.querySelector('.tab.active');
  for (let i = 0; i < 2; i++) {
    fitTabs(line);
    open?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
  fitTabs(line);
}

// The still copy of the header that stands in the next tab's screen while
// it loads (router.js): its line starts where the one it copies stood, and
// shows the tab now open.
keepHeadsWith((copy, head) => {
  const at = head.querySelector('.tabs')?.scrollLeft ?? 0;
  requestAnimationFrame(() => {
    const line = copy.querySelector('.tab-strip');
    if (!line?.isConnected) return;
    line.querySelector('.tabs').scrollLeft = at;
    showOpenTab(line);
  });
});

// After a command that changes a schedule (lib/call.js) the undo and redo
// buttons of the project shown read their steps again; so they do after a
// change made elsewhere (screens/office/notice.js), which may have put the
// same user's step from another computer on top or ended the history, and
// then quietly, as the poll that saw it.
function onChange(quietly) {
  const head = document.getElementById('project-head');
  if (head && canWrite()) refreshUndo(Number(head.dataset.project), undefined, undefined, { quietly });
}
window.addEventListener('orvel:changed', () => onChange(false));
window.addEventListener('orvel:changed-elsewhere', () => onChange(true));

let undoAsked = 0;

// Offers undo and redo with the labels of the steps they would take back,
// and keeps the ids of those steps for the click; QUIETLY, a failure to ask is not shown (a question in the background).
export async function refreshUndo(
  projectId,
  undo = document.getElementById('undo'),
  redo = document.getElementById('redo'),
  { quietly = false } = {},
) {
  if (!undo || !redo) return;
  // Of questions that cross, only the last asked is shown.
  const asked = ++undoAsked;
  const s = await (quietly ? quiet('undo_state', { projectId }) : call('undo_state', { projectId }));
  if (!s || asked !== undoAsked) return;
  // Where something ended the history, the button says what.
  undo.dataset.step = s.undo_step ?? '';
  redo.dataset.step = s.redo_step ?? '';
  undo.disabled = !s.undo;
  undo.title = s.undo ? `تراجع: ${s.undo}` : (s.undo_refusal ?? 'لا يوجد ما يُتراجع عنه');
  redo.disabled = !s.redo;
  redo.title = s.redo ? `إعادة: ${s.redo}` : (s.redo_refusal ?? 'لا يوجد ما يُعاد');
}

// Ctrl+Z (and Ctrl+Y or Ctrl+Shift+Z for redo) outside a text field, on a
// project's screen, does what the header's button does; where the button
// cannot, the refusal shows where every refusal shows (the banner), in the
// words of the button's tooltip.
document.addEventListener('keydown', (e) => {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
  const key = e.key.toLowerCase();
  const redoing = key === 'y' || (key === 'z' && e.shiftKey);
  if (key !== 'z' && !redoing) return;
  const field = e.target.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
  if (field || document.querySelector('dialog[open]')) return;
  const button = document.getElementById(redoing ? 'redo' : 'undo');
  if (!button) return;
  e.preventDefault();
  if (button.disabled) {
    if (button.title) showError(button.title);
  } else button.click();
});

// A copy of PROJECT under a new code and name; ONDONE(summary) after it.
export function openCopyDialog(project, onDone) {
  const body = form(
    { id: 'copy-form', 'data-id': project.id },
    [
      h('p', { class: 'dialog-note' }, `نسخة من ${projectTitle(project)} بأنشطتها وعلاقاتها وتقدمها ومراحلها.`),
      field('رقم المشروع الجديد', input('code', { required: true })),
      field('اسم المشروع الجديد', input('name', { value: project.name, required: true })),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'نسخ'),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const calc = await call('duplicate_project', { projectId: project.id, code: data.code, name: data.name });
      if (calc === undefined) return;
      d.close();
      showNotice(`✔ نُسخ المشروع ${project.code} إلى ${String(data.code).trim()}`);
      onDone(calc);
    },
  );
  const d = openDialog('نسخ المشروع', body, { id: 'copy-dialog' });
  return d;
}

// Deletes PROJECT once the user confirms; ONDONE() after it.
export async function deleteProject(project, onDone) {
  const yes = await confirmDialog(
    'حذف المشروع',
    `هل تريد حذف المشروع ${projectTitle(project)}؟ يختفي من كل القوائم مع سيناريوهاته.`,
    'حذف',
  );
  if (!yes) return;
  const message = await call('delete_project', { projectId: project.id });
  if (message === undefined) return;
  onDone();
  showNotice(message);
}
