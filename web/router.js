// Hash routes and the registry of screens.
//
// A screen is one module under screens/<area>/ that exports
//   mount(root, params)  →  optionally a function that tears it down
// where ROOT is an empty element it fills and PARAMS holds the route's
// ":name" parts as texts. mount may be async.
//
// Adding a screen is one line below: its path, its title, the module, and
//   roles  — who may open it (absent: every signed-in user);
//   menu   — an icon name: the screen gets an entry in the side menu;
//   tab    — a position: the screen is a tab of a project (paths
//            "/projects/:id/…"), shown in the project's header;
//   kinds  — the kinds of project whose header shows the tab ("template",
//            "scratch"; absent: every project).
// Give a screen a menu entry or a tab once the commands it calls are built.
import { clearAllErrors, showError } from './lib/call.js';
import { fill, h } from './lib/dom.js';
import { ADMINS, WRITERS, hasRole } from './lib/session.js';
import { askToDrop, holdMove } from './lib/ui.js';
import { forgetInput, watchInput } from './lib/unsaved.js';

export const routes = [
  { path: '/projects', title: 'المشاريع', module: './screens/projects/list.js', menu: 'projects' },
  { path: '/projects/new', title: 'مشروع جديد', module: './screens/projects/new.js', roles: WRITERS },
  {
    path: '/projects/new-scratch',
    title: 'مشروع جديد من الصفر',
    module: './screens/scratch/new.js',
    roles: WRITERS,
  },
  {
    path: '/projects/:id/schedule',
    title: 'الجدول الزمني',
    module: './screens/schedule/gantt.js',
    tab: 1,
    kinds: ['template'],
  },
  {
    path: '/projects/:id/scratch',
    title: 'الجدول الزمني',
    module: './screens/scratch/scratch.js',
    tab: 1,
    kinds: ['scratch'],
  },
  {
    path: '/projects/:id/changes',
    title: 'التغييرات عن القالب',
    module: './screens/projects/changes.js',
    tab: 3,
    kinds: ['template'],
  },
  { path: '/projects/new/hasr', title: 'مشروع جديد من حصر', module: './screens/exchange/takeoff.js', roles: WRITERS },
  { path: '/projects/:id/tracking', title: 'المتابعة', module: './screens/tracking/tracking.js', tab: 2 },
  { path: '/projects/:id/crews', title: 'الفرق', module: './screens/tracking/crews.js', tab: 2.2 },
  { path: '/projects/:id/recovery', title: 'اللحاق بالتأخير', module: './screens/tracking/recovery.js', tab: 2.4 },
  { path: '/projects/:id/scenarios', title: 'السيناريوهات', module: './screens/projects/scenarios.js', tab: 3.5 },
  { path: '/projects/:id/milestones', title: 'المعالم', module: './screens/projects/milestones.js', tab: 4 },
  { path: '/projects/:id/qa', title: 'استلامات الجودة', module: './screens/records/qa.js', tab: 4.3 },
  { path: '/projects/:id/finance', title: 'المالية', module: './screens/records/finance.js', tab: 4.5 },
  { path: '/projects/:id/reports', title: 'التقارير', module: './screens/records/reports.js', tab: 4.7 },
  { path: '/projects/:id/consultant', title: 'جدول الاستشاري', module: './screens/consultant/consultant.js', tab: 4.8 },
  { path: '/projects/:id/info', title: 'بيانات المشروع', module: './screens/projects/info.js', tab: 5 },
  { path: '/projects/:id/villa', title: 'موديل الفيلا', module: './screens/villa/villa.js', tab: 6 },
  { path: '/milestones', title: 'المعالم القادمة', module: './screens/projects/upcoming.js', menu: 'flag' },
  {
    path: '/templates',
    title: 'قالب الشركة',
    module: './screens/templates/templates.js',
    roles: ADMINS,
    menu: 'layers',
  },
  { path: '/calendars', title: 'التقويمات', module: './screens/calendars/list.js', menu: 'calendar' },
  { path: '/calendars/:id', title: 'التقويم', module: './screens/calendars/calendar.js' },
  { path: '/phones', title: 'الموبايل', module: './screens/mobile/phones.js', menu: 'phone' },
  {
    path: '/drawings',
    title: 'لوحات أوتوكاد',
    module: './screens/drawings/drawings.js',
    roles: WRITERS,
    menu: 'drawing',
  },
  // The drawings screen opened from a project's villa tab, for that project.
  { path: '/drawings/for/:id', title: 'لوحات أوتوكاد', module: './screens/drawings/drawings.js', roles: WRITERS },
  { path: '/assistant', title: 'المساعد', module: './screens/assistant/assistant.js', menu: 'chat' },
  { path: '/updates', title: 'التحديثات', module: './screens/updates/updates.js', menu: 'update' },
  { path: '/users', title: 'المستخدمون', module: './screens/users/list.js', roles: ADMINS, menu: 'users' },
  {
    path: '/backups',
    title: 'النسخ الاحتياطية',
    module: './screens/admin/backups.js',
    roles: ADMINS,
    menu: 'database',
  },
  { path: '/settings', title: 'الإعدادات', module: './screens/admin/settings.js', menu: 'settings' },
  {
    path: '/settings/office',
    title: 'شبكة المكتب',
    module: './screens/office/main_device.js',
    roles: ADMINS,
    menu: 'link',
  },
  { path: '/account/password', title: 'تغيير كلمة المرور', module: './screens/account/password.js' },
];

export const HOME = '/projects';

// The route that PATH names, with its parameters, or null.
export function match(path, table = routes) {
  const parts = path.split('/').filter(Boolean);
  for (const route of table) {
    const pattern = route.path.split('/').filter(Boolean);
    if (pattern.length !== parts.length) continue;
    const params = {};
    const same = pattern.every((p, i) => {
      if (p.startsWith(':')) {
        params[p.slice(1)] = decodeURIComponent(parts[i]);
        return true;
      }
      return p === parts[i];
    });
    if (same) return { route, params };
  }
  return null;
}

export const allowed = (route) => hasRole(route.roles);

// The side menu's entries and a project's tabs, for the signed-in user.
export const menuEntries = () => routes.filter((r) => r.menu && allowed(r));
export const projectTabs = (kind) =>
  routes
    .filter((r) => r.tab && allowed(r) && (!r.kinds || kind === undefined || r.kinds.includes(kind)))
    .sort((a, b) => a.tab - b.tab);

// A path with its parameters filled in: fillPath('/projects/:id/info', { id: 4 }).
export const fillPath = (path, params) => path.replace(/:(\w+)/g, (_, k) => encodeURIComponent(params[k]));

export function currentPath() {
  return decodeURI(location.hash.replace(/^#/, '')) || '/';
}

// The screen's own way on (after a save, say): what its forms held is done
// with, and the next screen comes without a question. A save's answer whose
// form holds what the user typed after its press moves nowhere: the form
// stays with it (lib/ui.js holdMove).
let byScreen = false;
export function navigate(path) {
  if (holdMove(path)) return;
  if (currentPath() === path) refresh();
  else {
    byScreen = true;
    location.hash = `#${path}`;
  }
}

// --- mounting -----------------------------------------------------------------

let outlet = null;
let onChange = () => {};
let teardown = null;
let serial = 0;
// The path of the screen shown, and the watch on what its forms hold.
let shownPath = null;
let input = null;

function unmount() {
  input?.stop();
  input = null;
  if (typeof teardown === 'function') {
    try {
      teardown();
    } catch (e) {
      console.error(e);
    }
  }
  teardown = null;
}

// While a screen loads (its mount has not finished) the outlet is marked
// busy and the loading sign stands over it, put in the same step that takes
// the screen before away: whatever frame first shows the new screen (its
// tab marked), however late a loaded machine draws it, shows the sign with
// it, never an empty screen waiting for a sign to come. Only a page that
// draws shows it: a screen never holds the page's thread for long (a long
// table comes a batch a frame, after the sign, signPainted). The sign is
// one element, kept, so that its wheel's image is at hand for every screen
// after the first. Its wheel turns as an image of its own: a running
// animation of the page's elements makes every layout of the page meanwhile
// two or three times slower, a long table's first among them.
let sign = null;
function loading(on) {
  sign?.remove();
  if (!on) {
    outlet.removeAttribute('aria-busy');
    return;
  }
  outlet.setAttribute('aria-busy', 'true');
  sign ??= h(
    'div',
    { class: 'loading', role: 'status' },
    h('img', { class: 'spinner', src: '/spinner.svg', alt: '' }),
    'جارٍ التحميل…',
  );
  outlet.append(sign);
}

// A screen about to hold the page's thread a while as it loads (a long
// table's first rows laid out): resolves once a frame with the loading sign
// has been drawn.
export function signPainted() {
  if (!outlet?.querySelector(':scope > .loading')) return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
}

// The address changed by the user (a menu entry, a tab, a link): a screen
// whose forms hold typed input asks first, and stays, its address with it,
// unless the user lets the input go.
async function addressChanged() {
  const mine = byScreen;
  byScreen = false;
  const to = currentPath();
  if (mine || !input?.unsaved() || to === shownPath) return render();
  history.replaceState(null, '', `#${shownPath}`);
  if ((await askToDrop(input)) && currentPath() === shownPath) navigate(to);
  return undefined;
}

// From one tab of a project to another the project's header (its path and
// tabs) stays while the next tab loads: a still copy of it, the new tab
// marked, stands in the new screen until the screen draws its own. The
// copy, or null. KEEPING(copy, header) is told of each copy made, while
// the header is still shown (screens/projects/project.js lays its tabs out).
let keeping = () => {};
export const keepHeadsWith = (fn) => {
  keeping = fn;
};
function keptHead(found) {
  const head = outlet.querySelector('#project-head');
  if (!head || !found.route.tab || head.dataset.project !== found.params.id) return null;
  const copy = head.cloneNode(true);
  for (const named of [copy, ...copy.querySelectorAll('[id]')]) named.removeAttribute('id');
  for (const b of copy.querySelectorAll('button')) b.disabled = true;
  copy.classList.add('kept-head');
  const here = `#${currentPath()}`;
  for (const tab of copy.querySelectorAll('.tab')) tab.classList.toggle('active', tab.getAttribute('href') === here);
  const crumb = copy.querySelector('.crumb-here');
  if (crumb) crumb.textContent = found.route.title;
  keeping(copy, head);
  return copy;
}

async function render() {
  let found = match(currentPath());
  if (!found) {
    history.replaceState(null, '', `#${HOME}`);
    found = match(HOME);
  }
  const mine = ++serial;
  unmount();
  clearAllErrors();
  // A screen mounted afresh starts from what the program holds: what was
  // typed in the one before has been asked about, or saved.
  forgetInput(outlet);
  shownPath = currentPath();
  const root = h('div', { class: 'screen-root', 'data-route': found.route.path });
  input = watchInput(root, { screen: true });
  const head = keptHead(found);
  if (head) {
    // Laid out as on the tab it comes from.
    root.classList.toggle('fill', Boolean(outlet.querySelector('.screen-root.fill')));
    root.append(head);
  }
  fill(outlet, root);
  const ready = onChange(found);
  if (!allowed(found.route)) {
    root.append(h('p', { class: 'empty denied' }, 'هذه الصلاحية غير متاحة لحسابك'));
    return;
  }
  loading(true);
  try {
    const screen = await import(found.route.module);
    await ready;
    if (mine !== serial) return;
    const done = await screen.mount(root, found.params);
    if (mine === serial) teardown = done;
    else if (typeof done === 'function') done();
  } catch (e) {
    showError(e);
  } finally {
    if (mine === serial) loading(false);
  }
}

// Shows the screen of the current address in OUTLET and follows the address
// from then on; CHANGED(found) hears of every change, and the screen mounts
// once what it returns (a promise, say) has settled.
export function startRouter(element, changed) {
  outlet = element;
  onChange = changed ?? (() => {});
  window.addEventListener('hashchange', addressChanged);
  return render();
}

export function stopRouter() {
  window.removeEventListener('hashchange', addressChanged);
  serial++;
  if (outlet) loading(false);
  unmount();
  if (outlet) outlet.replaceChildren();
  outlet = null;
}

// Whether the screen shown may be mounted afresh, which drops what its forms
// hold: a screen holding typed input asks first. An action that redraws the
// screen (an undo, the change notice's «تحديث») asks before it acts, and
// does nothing when the user keeps the input.
export async function mayRedraw() {
  return !input?.unsaved() || askToDrop(input);
}

// Mounts the current screen afresh (after an undo, say).
export function refresh() {
  if (outlet) return render();
  return undefined;
}
