// Start-up, sign-in and the frame. On load the page asks the program about
// its link to a main device, itself, the signed-in user and whether a first
// administrator is needed, makes the day's automatic backup and looks for an
// update (a line under the title bar offers one); then it shows the sign-in
// forms or, once someone is signed in, the side menu and the screen of the
// address (router.js).
//
// Screens of later features listen on document for the events
// "orvel:signed-in" (detail: the user), "orvel:project-file" (detail:
// { path, file }: a project file handed over by the command line or a second
// start, opened) and "orvel:site-updates" (detail: the shell's payload).
import { buildFrame, hideMenu, markMenu, screen, showMenu, showUpdate } from './frame.js';
import { HOME, startRouter, stopRouter } from './router.js';
import { call, clearMessages, optional } from './lib/call.js';
import { toIso, today } from './lib/days.js';
import { session } from './lib/session.js';
import { showAdminForm, showLoginForm } from './screens/account/signin.js';
import { listen } from './shell.js';

const emit = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail }));

function signedIn(user, { fresh = true } = {}) {
  session.user = user;
  clearMessages();
  showMenu({ onSignOut: signOut });
  // A new sign-in starts at the project list; a page that reloads keeps its place.
  if (fresh) history.replaceState(null, '', `#${HOME}`);
  startRouter(screen, (found) => markMenu(found.route.path));
  emit('orvel:signed-in', user);
  takeOpenFile();
}

async function signOut() {
  if ((await call('logout')) === undefined) return;
  session.user = null;
  clearMessages();
  stopRouter();
  hideMenu();
  history.replaceState(null, '', '#');
  showLoginForm(screen, signedIn);
}

// A project file handed over at start or by a second start.
async function takeOpenFile() {
  if (!session.user) return;
  const path = await call('take_open_file');
  if (!path) return;
  const file = await optional('open_project_file', { path });
  if (file !== undefined) emit('orvel:project-file', { path, file });
}

async function start() {
  buildFrame(document.getElementById('app'));
  listen('open-file', () => takeOpenFile());
  listen('site-updates', (payload) => emit('orvel:site-updates', payload));

  session.link = await optional('net_client_status');
  session.info = await optional('app_info');
  const user = await optional('session_user');
  const setup = await optional('setup_status');
  await optional('auto_backup', { day: toIso(today()) });
  showUpdate(await optional('check_update'));

  if (user) signedIn(user, { fresh: false });
  else if (setup && setup.needs_admin) showAdminForm(screen, signedIn);
  else showLoginForm(screen, signedIn);
}

start();
