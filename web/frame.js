// The window's frame: the title bar (the window's drag region and its
// buttons), the side menu with the signed-in user, the message lines and
// the place where screens show.
import { menuEntries } from './router.js';
import { banner, busyLine, mainDeviceLine, notice, waitingLine } from './lib/call.js';
import { fill, h } from './lib/dom.js';
import { icon } from './lib/icons.js';
import { addToDialogs, askToDrop } from './lib/ui.js';
import { unsavedInput } from './lib/unsaved.js';
import { ROLE_NAMES, displayName, session } from './lib/session.js';
import { appWindow } from './shell.js';

export const screen = h('main', { class: 'screen', id: 'screen' });
const menu = h('nav', { class: 'side-menu', id: 'side-menu', 'aria-label': 'القائمة' });
// The menu folds to its icons, leaving the screen more room.
const fold = h(
  'button',
  {
    class: 'menu-entry menu-fold',
    type: 'button',
    id: 'menu-fold',
    title: 'طي القائمة',
    'aria-label': 'طي القائمة',
    onclick: () => {
      side.classList.toggle('narrow');
      nameEntries();
    },
  },
  icon('menu'),
);
// A folded menu shows its icons alone: each entry then tells its name when
// pointed at. Open, the name is there to read and no tooltip repeats it.
function nameEntries() {
  const narrow = side.classList.contains('narrow');
  for (const entry of side.querySelectorAll('.menu-entry:not(#menu-fold)')) {
    if (narrow) entry.title = entry.textContent.trim();
    else entry.removeAttribute('title');
  }
}
const side = h('aside', { class: 'side', id: 'side', hidden: true }, fold, menu);
const userName = h('span', { class: 'tb-user', id: 'tb-user' });
// Tells of an update package waiting in the update folder.
const updateLine = h('div', { class: 'update-line', id: 'update-line', role: 'status', hidden: true });

function titleBar() {
  const button = (name, title, action, cls = '') =>
    h('button', { class: `tb-btn ${cls}`, title, 'aria-label': title, type: 'button', onclick: action }, icon(name));
  const actions = [
    [button('minimize', 'تصغير', () => appWindow.minimize()), () => appWindow.minimize()],
    [button('maximize', 'تكبير', () => appWindow.toggleMaximize()), () => appWindow.toggleMaximize()],
    [button('close', 'إغلاق', closeWindow, 'tb-close'), closeWindow],
  ];
  const bar = h(
    'header',
    { class: 'titlebar', id: 'titlebar' },
    h('div', { class: 'tb-title' }, h('span', { class: 'tb-logo' }, 'أورفل'), userName),
    h(
      'div',
      { class: 'tb-buttons' },
      actions.map(([b]) => b),
    ),
  );
  // The bar is the window's drag region; its buttons are not. The window
  // tells a double click on it (the window manager's move takes the
  // pointer after the first press) and maximises or restores itself.
  bar.addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('button')) appWindow.startDragging();
  });
  barOverDialogs(actions);
  return bar;
}

// Whether the pointer of event E is over ELEMENT's box.
function over(element, e) {
  const r = element.getBoundingClientRect();
  return e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom;
}

// An open page dialog is modal: the rest of the page, the title bar with it,
// takes no pointer. Each dialog therefore carries a clear stand-in lying
// over the bar, which does what the bar does: a press on a button's place
// acts as the button, one elsewhere drags the window.
function barOverDialogs(actions) {
  addToDialogs(() => {
    const stand = h('div', { class: 'titlebar-stand-in', 'aria-hidden': 'true' });
    stand.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault(); // the dialog's field keeps the keyboard
      if (!actions.some(([b]) => over(b, e))) appWindow.startDragging();
    });
    stand.addEventListener('click', (e) => actions.find(([b]) => over(b, e))?.[1]());
    return stand;
  });
}

// Closing the window drops what an open dialog or the screen's form holds:
// it asks first (once, however often the user asks to close meanwhile).
async function closeWindow() {
  const [open] = unsavedInput();
  if (open && !(await askToDrop(() => unsavedInput()[0]))) return;
  appWindow.close();
}

// The window is asked to close from outside the page (the window manager's
// close key or menu): true when the page asks the user first, and closes the
// window itself if they agree; false when nothing open would be lost.
export function closeAsked() {
  if (!unsavedInput().length) return false;
  closeWindow();
  return true;
}

// Says that the page was loaded again after its process ended (the window
// adds "?restarted=1" to the address); stays until closed.
function restartLine() {
  if (!new URLSearchParams(location.search).has('restarted')) return null;
  history.replaceState(null, '', location.pathname + location.hash);
  const line = h(
    'div',
    { class: 'update-line', id: 'restart-line', role: 'status' },
    h('span', {}, 'توقفت الصفحة عن العمل فجأة فأعاد البرنامج تحميلها. ما حُفظ من عملك باقٍ كما هو.'),
    h('button', { class: 'banner-close', type: 'button', 'aria-label': 'إغلاق', onclick: () => line.remove() }, '×'),
  );
  return line;
}

// The lines at the foot of the screen (app.css): what comes unasked while
// the user works takes its place there, never above the screen; so do the
// refusals of the banner, first among them, so that the controls at the
// screen's head (a project's undo and redo) never move under the user's
// pointer, nor those of a part docked at its foot (keepTheDockInPlace).
const lines = h('div', { class: 'lines', id: 'lines' });
const foot = h('div', { class: 'foot', id: 'foot' }, banner, lines);

// Adds LINE to the lines at the foot of the screen, over the update line.
export function addLine(line) {
  updateLine.before(line);
}

export function buildFrame(app) {
  fill(lines, restartLine(), mainDeviceLine, waitingLine, updateLine);
  const main = h('div', { class: 'main' }, busyLine, h('div', { class: 'screen-place' }, screen, notice), foot);
  fill(app, titleBar(), h('div', { class: 'body' }, side, main));
  keepTheDockInPlace(main);
}

// A part of a screen docked at its foot (class "docked": the selected
// activity's panel under the chart) keeps its place while lines come and
// go at the foot, whatever they are: the lines then stand over the screen
// just above the docked part, and the part above it (the chart) gives way
// to them (app.css). The docked part's height and the lines' are measured
// as they change, before the frame is drawn, so no frame shows the part
// moved. Without a docked part shown, the lines stand under the screen,
// which gives way to them from its foot.
function keepTheDockInPlace(main) {
  const docks = screen.getElementsByClassName('docked');
  let dock = null;
  const measure = () => {
    // Docked only while shown at the screen's foot: its foot at the lines'
    // top when they are under the screen, at the main part's foot when they
    // stand over it.
    const place = main.getBoundingClientRect();
    const box = dock?.isConnected && dock.getClientRects().length > 0 ? dock.getBoundingClientRect() : null;
    const over = main.classList.contains('docked-foot');
    const shown = Boolean(box) && box.bottom >= place.bottom - (over ? 0 : foot.offsetHeight) - 2;
    main.classList.toggle('docked-foot', shown);
    if (!shown) return;
    const under = place.bottom - box.top;
    main.style.setProperty('--dock-height', `${Math.max(0, under)}px`);
    main.style.setProperty('--foot-height', `${foot.offsetHeight}px`);
  };
  const sizes = new ResizeObserver(measure);
  sizes.observe(main);
  sizes.observe(foot);
  // A screen mounted, or its docked part drawn or taken away: the part is
  // watched for its size (shown or hidden, it changes).
  new MutationObserver(() => {
    const next = docks[0] ?? null;
    if (next === dock) return;
    if (dock) sizes.unobserve(dock);
    dock = next;
    if (dock) sizes.observe(dock);
    else main.classList.remove('docked-foot');
  }).observe(screen, { childList: true, subtree: true });
}

// The line at the foot of the screen while CHECK (check_update's answer)
// offers a newer version; nothing otherwise.
export function showUpdate(check) {
  const found = check && check.found;
  updateLine.hidden = !found;
  if (!found) return;
  fill(
    updateLine,
    h('span', {}, `فيه تحديث جديد للبرنامج: النسخة ${found.version}`),
    h('a', { class: 'link', href: '#/updates', id: 'update-open' }, 'التفاصيل والتثبيت'),
  );
}

// The side menu for the signed-in user: the screens of the registry that
// carry a menu entry and that the user's role may open, then the user.
export function showMenu({ onSignOut }) {
  const user = session.user;
  fill(userName, displayName(user));
  const entry = (path, label, iconName, id) =>
    h('a', { class: 'menu-entry', href: `#${path}`, 'data-path': path, id }, icon(iconName), h('span', {}, label));
  fill(
    menu,
    h(
      'div',
      { class: 'menu-entries' },
      menuEntries().map((r) => entry(r.path, r.title, r.menu, `menu-${r.path.slice(1).replace(/\//g, '-')}`)),
    ),
    h(
      'div',
      { class: 'menu-user', id: 'menu-user' },
      h(
        'div',
        { class: 'user-card' },
        icon('user'),
        h(
          'div',
          {},
          h('strong', { id: 'user-name' }, displayName(user)),
          h('small', { id: 'user-role' }, ROLE_NAMES[user.role] ?? user.role),
        ),
      ),
      entry('/account/password', 'تغيير كلمة المرور', 'key', 'menu-password'),
      h(
        'button',
        { class: 'menu-entry', type: 'button', id: 'sign-out', onclick: onSignOut },
        icon('signout'),
        h('span', {}, 'تسجيل الخروج'),
      ),
      session.info ? h('small', { class: 'version' }, `أورفل ${session.info.version}`) : null,
    ),
  );
  side.hidden = false;
  nameEntries();
}

export function hideMenu() {
  side.hidden = true;
  userName.textContent = '';
  menu.replaceChildren();
}

// Marks the menu entry whose path begins the current route's path, the
// longest of them (#/settings/office is not #/settings).
export function markMenu(path) {
  const entries = [...menu.querySelectorAll('.menu-entry[data-path]')];
  const begins = (p) => path === p || path.startsWith(`${p}/`);
  const best = entries
    .filter((a) => begins(a.dataset.path))
    .reduce((b, a) => (b && b.dataset.path.length >= a.dataset.path.length ? b : a), null);
  for (const a of entries) a.classList.toggle('active', a === best);
}
