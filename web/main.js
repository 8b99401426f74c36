// The page's frame: title bar, error banner, first-administrator and sign-in
// forms, the start-up calls and the listeners for the shell's events.
// Screens of later features mount into #screen and listen for the DOM events
// "orvel:signed-in", "orvel:project-file" and "orvel:site-updates".
import { appWindow, invoke, isMissingCommand, listen } from './shell.js';

const app = document.getElementById('app');
export const state = { user: null, clientMode: false, info: null };

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (v !== false && v != null) node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) node.append(c);
  return node;
}

// --- title bar ------------------------------------------------------------

function titleBar() {
  const button = (label, title, action, cls = '') =>
    el('button', { class: `tb-btn ${cls}`, title, 'aria-label': title, type: 'button', onclick: action }, label);
  const bar = el(
    'header',
    { class: 'titlebar', id: 'titlebar' },
    el('div', { class: 'tb-title' }, el('span', { class: 'tb-logo' }, 'أورفل'), el('span', { class: 'tb-user', id: 'tb-user' })),
    el(
      'div',
      { class: 'tb-buttons' },
      button('–', 'تصغير', () => appWindow.minimize()),
      button('□', 'تكبير', () => appWindow.toggleMaximize()),
      button('×', 'إغلاق', () => appWindow.close(), 'tb-close'),
    ),
  );
  // The bar is the window's drag region; its buttons are not.
  bar.addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('button') && e.detail === 1) appWindow.startDragging();
  });
  bar.addEventListener('dblclick', (e) => {
    if (!e.target.closest('button')) appWindow.toggleMaximize();
  });
  return bar;
}

// --- error banner ---------------------------------------------------------

const banner = el('div', { class: 'banner', id: 'banner', role: 'alert', hidden: true });

// Shows an error text exactly as the backend wrote it.
export function showError(error) {
  const text = error && error.message !== undefined ? error.message : String(error);
  banner.replaceChildren(
    el('span', { class: 'banner-text' }, text),
    el('button', { class: 'banner-close', type: 'button', 'aria-label': 'إغلاق', onclick: () => (banner.hidden = true) }, '×'),
  );
  banner.hidden = false;
}

export function clearError() {
  banner.hidden = true;
}

// Calls a command and shows its error in the banner; resolves to undefined on error.
export async function call(cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch (e) {
    showError(e);
    return undefined;
  }
}

// A start-up call that may not exist in this build: a missing command is skipped quietly.
async function optionalCall(cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch (e) {
    if (!isMissingCommand(e, cmd)) showError(e);
    return undefined;
  }
}

// --- forms ----------------------------------------------------------------

const screen = el('main', { class: 'screen', id: 'screen' });

function field(label, name, type = 'text', autocomplete = 'off') {
  return el('label', { class: 'field' }, el('span', {}, label), el('input', { name, type, autocomplete, required: true }));
}

function form(id, heading, fields, submitLabel, onSubmit) {
  const f = el('form', { class: 'card', id }, el('h1', {}, heading), ...fields, el('button', { class: 'primary', type: 'submit' }, submitLabel));
  f.addEventListener('submit', async (e) => {
    e.preventDefault();
    const submit = f.querySelector('button[type=submit]');
    submit.disabled = true;
    try {
      await onSubmit(new FormData(f));
    } finally {
      submit.disabled = false;
    }
  });
  return f;
}

function showAdminForm() {
  screen.replaceChildren(
    form('admin-form', 'إنشاء حساب المدير الأول', [
      field('اسم المستخدم', 'username', 'text', 'username'),
      field('الاسم الظاهر', 'displayName'),
      field('كلمة المرور', 'password', 'password', 'new-password'),
    ], 'إنشاء الحساب', async (data) => {
      const user = await call('create_admin', {
        username: data.get('username'),
        displayName: data.get('displayName'),
        password: data.get('password'),
      });
      if (user) signedIn(user);
    }),
  );
}

// The sign-in form; after a password reset it comes back with the user name
// filled in and a notice above it.
function showLoginForm(username = '', notice = '') {
  const f = form('login-form', 'تسجيل الدخول', [
    field('اسم المستخدم', 'username', 'text', 'username'),
    field('كلمة المرور', 'password', 'password', 'current-password'),
  ], 'دخول', async (data) => {
    const user = await call(state.clientMode ? 'net_login' : 'login', {
      username: data.get('username'),
      password: data.get('password'),
    });
    if (user) signedIn(user);
  });
  if (notice) f.querySelector('h1').after(el('p', { class: 'notice', role: 'status' }, notice));
  f.append(el('button', { class: 'link', id: 'forgot-password', type: 'button', onclick: showResetForm }, 'نسيت كلمة المرور؟'));
  screen.replaceChildren(f);
  if (username) {
    f.elements.username.value = username;
    f.elements.password.focus();
  }
}

// A locked-out administrator sets a new password with a reset file from the
// program's maker. The file is read here as text; the program checks it.
function showResetForm() {
  clearError();
  const file = field('ملف الاسترجاع (cvreset)', 'file', 'file');
  file.querySelector('input').setAttribute('accept', '.cvreset');
  const f = form('reset-form', 'استرجاع كلمة المرور', [
    file,
    field('كلمة المرور الجديدة', 'password', 'password', 'new-password'),
    field('تأكيد كلمة المرور الجديدة', 'confirm', 'password', 'new-password'),
  ], 'تغيير كلمة المرور', async (data) => {
    if (data.get('password') !== data.get('confirm')) {
      showError('كلمتا المرور غير متطابقتين');
      return;
    }
    const username = await call('admin_reset', { text: await data.get('file').text(), password: data.get('password') });
    if (username !== undefined) {
      clearError();
      showLoginForm(username, 'تم تغيير كلمة المرور — سجّل الدخول بكلمة المرور الجديدة');
    }
  });
  f.append(el('button', { class: 'link', type: 'button', onclick: () => { clearError(); showLoginForm(); } }, 'رجوع لتسجيل الدخول'));
  screen.replaceChildren(f);
}

function signedIn(user) {
  state.user = user;
  clearError();
  document.getElementById('tb-user').textContent = user.display_name || user.username;
  screen.replaceChildren(el('section', { class: 'home', id: 'home' }, el('h1', {}, `أهلاً ${user.display_name || user.username}`)));
  document.dispatchEvent(new CustomEvent('orvel:signed-in', { detail: user }));
  takeOpenFile();
}

// --- project file handed over at start or by a second start ---------------

async function takeOpenFile() {
  if (!state.user) return;
  const path = await optionalCall('take_open_file', {});
  if (!path) return;
  const file = await call('open_project_file', { path });
  if (file !== undefined) document.dispatchEvent(new CustomEvent('orvel:project-file', { detail: { path, file } }));
}

// --- start ----------------------------------------------------------------

function today() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

async function start() {
  app.replaceChildren(titleBar(), banner, screen);
  listen('open-file', () => takeOpenFile());
  listen('site-updates', (payload) => document.dispatchEvent(new CustomEvent('orvel:site-updates', { detail: payload })));

  const link = await optionalCall('net_client_status', {});
  state.clientMode = Boolean(link && link.paired);
  state.info = await optionalCall('app_info', {});
  const user = await optionalCall('session_user', {});
  const setup = await optionalCall('setup_status', {});
  await optionalCall('auto_backup', { day: today() });
  await optionalCall('check_update', {});

  if (user) signedIn(user);
  else if (setup && setup.needs_admin) showAdminForm();
  else showLoginForm();
}

start();
