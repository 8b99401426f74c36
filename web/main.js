// Start-up, sign-in and the frame. On load the page asks the program about
// its link to a main device (on a linked computer sign-in and most commands
// run there: lib/call.js), itself, the signed-in user and whether a first
// administrator is needed, makes the day's automatic backup and looks for an
// update (a line at the foot of the screen offers one); then it shows the sign-in
// forms or, once someone is signed in, the side menu and the screen of the
// address (router.js).
//
// Screens of later features listen on document for the events
// "orvel:signed-in" (detail: the user), "orvel:project-file" (detail:
// { path, file }: a project file handed over by the command line or a second
// start, opened) and "orvel:site-updates" (detail: the shell's payload); a
// screen that ended the sign-in sends "orvel:session-ended" (detail:
// { notice, resume }) for the sign-in form to come back; with resume (the
// program said the session was over, lib/call.js) the next sign-in goes back
// to the screen the user was on.
import { addLine, buildFrame, hideMenu, markMenu, screen, showMenu, showUpdate } from './frame.js';
import { HOME, refresh, startRouter, stopRouter } from './router.js';
import { call, clearMessages, countEarlierWrites, linkStatus, optional, quiet, showLateAnswer } from './lib/call.js';
import { toIso, today } from './lib/days.js';
import { h } from './lib/dom.js';
import { linked, session } from './lib/session.js';
import { askToDrop, openDialog } from './lib/ui.js';
import { unsavedInput } from './lib/unsaved.js';
import { showAdminForm, showLoginForm } from './screens/account/signin.js';
import { fileOutcomes } from './screens/exchange/export_menu.js';
import { listenForProjectFiles } from './screens/exchange/project_file.js';
import { changeBar, markScreen, startChangeNotice, stopChangeNotice } from './screens/office/notice.js';
import './screens/mobile/notice.js';
import { listen, takeLateAnswers } from './shell.js';

const emit = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail }));

function signedIn(user, { fresh = true, back = '' } = {}) {
  session.user = user;
  clearMessages();
  showMenu({ onSignOut: signOut });
  // A new sign-in starts at the project list, or where the ended session
  // left off; a page that reloads keeps its place.
  if (fresh) history.replaceState(null, '', back || `#${HOME}`);
  // The change notice starts first: each screen reads the shared change
  // revision before its data (markScreen).
  startChangeNotice();
  startRouter(screen, (found) => {
    markMenu(found.route.path);
    return markScreen();
  });
  emit('orvel:signed-in', user);
  takeOpenFile();
}

// Signing out drops what the screen's form holds: it asks first.
async function signOut() {
  const [open] = unsavedInput();
  if (open && !(await askToDrop(() => unsavedInput()[0]))) return;
  if ((await call('logout')) === undefined) return;
  sessionEnded();
}

// Back to the sign-in form, with NOTICE above it; with RESUME the sign-in
// returns to the current screen. When the program ended the session (RESUME)
// while a dialog holds input that is not saved, the sign-in comes up over it
// instead, and nothing is lost.
function sessionEnded(notice = '', resume = false) {
  if (!session.user) return;
  if (resume && unsavedInput().length) {
    signInOver(notice);
    return;
  }
  const back = resume ? location.hash : '';
  signOutHere();
  showLoginForm(screen, (user) => signedIn(user, { back }), '', notice);
}

// Nobody signed in any more: no screen, no menu, no dialog.
function signOutHere() {
  stopChangeNotice();
  // A dialog left open would stand over the sign-in form.
  for (const d of document.querySelectorAll('dialog[open]')) d.close();
  session.user = null;
  clearMessages();
  stopRouter();
  hideMenu();
  history.replaceState(null, '', '#');
}

// The sign-in over the screen and its dialogs, as they are. The same user
// signing in again carries on where they were; another user starts afresh on
// the same screen. Closing it asks whether to drop what the dialogs hold.
function signInOver(notice) {
  const was = session.user;
  const back = location.hash;
  const [{ question }] = unsavedInput();
  session.user = null;
  stopChangeNotice();
  let answered = false;
  const box = h('div', { class: 'sign-in-over' });
  const d = openDialog('تسجيل الدخول', box, { id: 'sign-in-again', unsaved: () => !answered, question });
  d.element.addEventListener('close', () => {
    if (answered) return;
    // Left without signing in: what the dialogs held is given up.
    answered = true;
    signOutHere();
    showLoginForm(screen, (user) => signedIn(user, { back }), '', notice);
  });
  showLoginForm(
    box,
    (user) => {
      answered = true;
      d.close();
      if (user.id === was.id) {
        session.user = user;
        startChangeNotice();
        return;
      }
      signOutHere();
      signedIn(user, { back });
    },
    was.username,
    notice,
    { alone: true },
  );
}

// A project file handed over at start or by a second start.
async function takeOpenFile() {
  if (!session.user) return;
  const path = await call('take_open_file');
  if (!path) return;
  const file = await optional('open_project_file', { path });
  if (file !== undefined) emit('orvel:project-file', { path, file });
}

// Enter on a focused list of choices sends its form, as it does in a text
// field, instead of opening the list again.
function submitFromSelects() {
  document.addEventListener(
    'keydown',
    (e) => {
      const select = e.target;
      if (e.key !== 'Enter' || !(select instanceof HTMLSelectElement) || !select.form) return;
      e.preventDefault();
      select.form.requestSubmit();
    },
    true,
  );
}

async function start() {
  buildFrame(document.getElementById('app'));
  submitFromSelects();
  listenForProjectFiles();
  addLine(changeBar);
  listen('open-file', () => takeOpenFile());
  listen('site-updates', (payload) => emit('orvel:site-updates', payload));
  // Answers that came after the page before this one had gone (a save whose
  // dialog closed after a reload): asked for once this page is up. A change
  // still on its way as this page came may have gone through after the
  // screen read its data: the screen reads it again, unless it holds input.
  listen('late-answers', async (answers) => {
    let redraw = false;
    for (const answer of answers) redraw = (await showLateAnswer(answer, fileOutcomes)) || redraw;
    if (redraw && session.user && !unsavedInput().length) refresh();
  });
  // Before the change notice first asks: the changes the page before this
  // one had on their way are this page's own.
  await countEarlierWrites();
  // A screen after which nobody is signed in any more (a restored backup).
  document.addEventListener('orvel:session-ended', (e) => sessionEnded(e.detail?.notice, e.detail?.resume));

  session.link = await linkStatus();
  session.info = await optional('app_info');
  const user = await optional('session_user');
  // A linked computer sends these to the main device, which answers them only
  // after a sign-in there: at start-up their refusal says nothing new.
  const backupDay = { day: toIso(today()) };
  const setup = linked() ? await quiet('setup_status') : await optional('setup_status');
  if (linked()) await quiet('auto_backup', backupDay);
  else await optional('auto_backup', backupDay);
  showUpdate(linked() ? await quiet('check_update') : await optional('check_update'));

  if (user) signedIn(user, { fresh: false });
  else if (setup && setup.needs_admin) showAdminForm(screen, signedIn);
  else showLoginForm(screen, signedIn);
  takeLateAnswers();
}

start();
