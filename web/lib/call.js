// Every command the page calls goes through this module, and only this one:
//
//   const rows = await call('list_projects');          // undefined after an error
//   const view = await optional('calendar_view', {…}); // quiet when the program lacks it
//   const rev = await quiet('sync_rev');               // undefined after any error, unshown
//
// call() shows a failure's text as the program wrote it (a library's
// English words folded under an Arabic sentence, lib/errors.js): in the
// open dialog when there is one, else in the banner under the title bar,
// and resolves to undefined (a command whose answer is empty resolves to
// null). optional() is for commands that a program of this version may not
// have yet: a missing command resolves to undefined without a word. quiet()
// is for calls whose failure the user need not hear of (a background poll).
import { CommandError, invoke, isMissingCommand } from '../shell.js';
import { fill, h } from './dom.js';
import { userMessage } from './errors.js';
import { withGlyphs } from './glyphs.js';
import { FILE_COMMANDS, isLinked, refreshes, route, touches } from './route.js';
import { UNSURE, newWrites, writeBegan, writeEnded } from './revision.js';
import { endsSignIn, session } from './session.js';
import { saves } from './unsaved.js';

export { CommandError };

// This computer's link to a main device, asked once per page load (linking
// and unlinking load the page again). Outside the window shell, or when the
// question fails, the page counts as not linked.
let linkQuery = null;
export function linkStatus() {
  linkQuery ??= invoke('net_client_status').catch(() => null);
  return linkQuery;
}

// This page's writes as the change notice counts them (lib/revision.js):
// each one that succeeds moves the shared change revision by one step, on
// the main device when it ran there, else by the page's `sync_touch`.
export const pageWrites = newWrites();

// The one road to the program. On a computer linked to a main device most
// commands run there (lib/route.js decides); after a command that changes a
// schedule the page hears "orvel:changed", and a computer that is not linked
// tells the shared change revision what it did.
// A call the user waits for (AWAITED) that saves a file or changes data
// keeps its answer for the next page when this one goes first (it loads
// again): showLateAnswer() shows it there.
async function send(cmd, args, awaited = false) {
  const linked = isLinked(await linkStatus());
  const to = route(cmd, args, linked);
  if (to.refusal !== undefined) throw new CommandError(to.refusal, cmd);
  const remote = linked && to.cmd !== cmd;
  const keep = awaited && (FILE_COMMANDS.has(cmd) || touches(cmd)) ? cmd : undefined;
  // A write is on its way until its step is made: a linked computer's at the
  // main device's answer, another's once `sync_touch` has answered.
  const writes = touches(cmd) && (remote || !linked);
  if (writes) writeBegan(pageWrites);
  let result;
  try {
    result = await invoke(to.cmd, to.args ?? {}, keep);
  } catch (e) {
    if (writes) writeEnded(pageWrites, remote && saysMainDevice(e, NO_ANSWER) ? UNSURE : false);
    if (remote) noteMainDevice(e);
    throw e;
  }
  if (remote) noteMainDevice(null);
  // A listener's failure stays with the listener: the command succeeded.
  if (refreshes(cmd)) window.dispatchEvent(new Event('orvel:changed'));
  if (!linked && writes) touch(cmd, true);
  else if (writes) writeEnded(pageWrites, true);
  return result;
}

// Tells the shared change revision of the write CMD, without waiting; its
// failure (nobody signed in, say) is ignored. BEGUN: the write is counted
// as on its way already.
function touch(cmd, begun = false) {
  if (!begun) writeBegan(pageWrites);
  invoke('sync_touch', { cmd }).then(
    () => writeEnded(pageWrites, true),
    () => writeEnded(pageWrites, false),
  );
}

// On a linked computer, a line under the title bar while the main device
// does not answer: every call sent there (the change notice's poll every few
// seconds among them) says whether it did. The line goes with the first
// answer, a refusal included; nothing on the screen or in its dialogs is
// touched meanwhile. A write that went and was never answered, though the
// program asked about it again, may have landed (NO_ANSWER).
export const mainDeviceLine = h('div', {
  class: 'update-line',
  id: 'main-device-down',
  role: 'alert',
  hidden: true,
});
const UNREACHABLE = 'الجهاز الرئيسي مش متاح';
const NO_ANSWER = 'الجهاز الرئيسي ما ردّش';
const saysMainDevice = (error, text) => error instanceof CommandError && error.message.startsWith(text);
function noteMainDevice(error) {
  const down = saysMainDevice(error, UNREACHABLE) || saysMainDevice(error, NO_ANSWER);
  if (down) fill(mainDeviceLine, h('span', {}, error.message));
  mainDeviceLine.hidden = !down;
}

// Whether ERROR ends the page's sign-in (lib/session.js); when it does, the
// page hears "orvel:session-ended" (the sign-in comes back with the text
// above it, over any dialog whose input is not saved) and the error is shown
// nowhere else. The program's closing text is not one of them. Such an error
// after the user signed out is shown nowhere: the call belonged to a screen
// that has gone, and the sign-in form is up already.
function endsSession(error) {
  if (!(error instanceof CommandError) || !endsSignIn(error.message)) return false;
  if (!session.user) return true;
  document.dispatchEvent(new CustomEvent('orvel:session-ended', { detail: { notice: error.message, resume: true } }));
  return true;
}

// A call the user waits for counts for the form's save that starts it
// (lib/unsaved.js saves): its answer or its refusal; a command the program
// lacks is neither. A background call and a late answer count for none.
export async function call(cmd, args) {
  const save = saves.owner();
  try {
    return answered(save, await waited(send(cmd, args, true)));
  } catch (e) {
    saves.refused(save);
    if (!endsSession(e)) show(e, save?.form);
    return undefined;
  }
}

export async function optional(cmd, args) {
  const save = saves.owner();
  try {
    return answered(save, await waited(send(cmd, args, true)));
  } catch (e) {
    if (isMissingCommand(e, cmd)) return undefined;
    saves.refused(save);
    if (!endsSession(e)) show(e, save?.form);
    return undefined;
  }
}

function answered(save, answer) {
  saves.answered(save);
  return answer;
}

export async function quiet(cmd, args) {
  try {
    return await send(cmd, args);
  } catch (e) {
    endsSession(e);
    return undefined;
  }
}

// The answer to a call whose page had gone when it came (the page loaded
// again meanwhile), shown in this page as that one would have: an error as
// call() shows it; a success by OUTCOMES[its command] or, when it is a
// confirmation ("✔ …"), as a notice. A change made from a computer that is
// not linked is told to the shared change revision, as send() would have.
export async function showLateAnswer({ keep, ok, text }, outcomes = {}) {
  if (!ok) {
    const error = new CommandError(text, keep);
    if (!endsSession(error)) show(error);
    return;
  }
  if (!isLinked(await linkStatus()) && touches(keep)) touch(keep);
  const value = JSON.parse(text);
  if (outcomes[keep]) return outcomes[keep](value);
  const message = typeof value === 'string' ? value : value?.message;
  if (typeof message === 'string' && message.startsWith('✔')) showNotice(message);
}

// --- waiting ------------------------------------------------------------------

// A line at the top of the screen that moves while the user waits for the
// program: shown once a call the user is waiting for (call, optional; not
// quiet's background polls) has taken longer than BUSY_AFTER_MS.
export const busyLine = h('div', { class: 'busy-line', id: 'busy-line', role: 'progressbar', hidden: true });
export const BUSY_AFTER_MS = 300;
let waiting = 0;
let busyTimer = 0;

async function waited(promise) {
  if (waiting++ === 0) busyTimer = setTimeout(() => (busyLine.hidden = false), BUSY_AFTER_MS);
  try {
    return await promise;
  } finally {
    if (--waiting === 0) {
      clearTimeout(busyTimer);
      busyLine.hidden = true;
    }
  }
}

// --- where messages show ----------------------------------------------------

export const banner = h('div', { class: 'banner', id: 'banner', role: 'alert', hidden: true });
export const notice = h('div', { class: 'toast', id: 'toast', role: 'status', hidden: true });

// Dialogs show errors inside themselves while they are open.
const places = [];
export function pushErrorPlace(element) {
  places.push(element);
}
export function popErrorPlace(element) {
  const at = places.lastIndexOf(element);
  if (at >= 0) places.splice(at, 1);
}

function messageRow(text, onClose) {
  return [
    h('span', { class: 'banner-text' }, typeof text === 'string' ? withGlyphs(text) : text),
    h('button', { class: 'banner-close', type: 'button', 'aria-label': 'إغلاق', onclick: onClose }, '×'),
  ];
}

// A failure as the user reads it: the Arabic sentence, then any technical
// words on a smaller line that opens on a click.
export function errorNodes(error) {
  const { text, detail } = userMessage(error);
  return [
    h('span', { class: 'error-text' }, withGlyphs(text)),
    detail
      ? h(
          'details',
          { class: 'error-detail' },
          h('summary', {}, 'تفاصيل'),
          h('small', { dir: 'ltr', class: 'error-detail-text' }, detail),
        )
      : null,
  ];
}

// A refusal the page shows of its own (a check of what was typed) counts
// against the form's save whose handler shows it, at any other moment
// against every save under way (lib/unsaved.js saves). FORM: the form it
// refuses, when no save of that form runs yet (a check before the save).
export function showError(error, form = saves.owner()?.form) {
  saves.refused(saves.owner());
  show(error, form);
}

// The refusals the banner shows, the latest first: { form, nodes }. A
// form's refusal (FORM: the form whose save was refused) stands until that
// form is changed or saved again, or leaves the page: the refused value is
// still in its fields, and another form's save or any other success says
// nothing of it. Refusals of no form go with the next success
// (clearError) or are replaced by the next one of no form.
const refusals = [];

// Takes away the refusals that WHICH picks, and those of forms no longer on
// the page, and shows what stands, when anything went.
function dropRefusals(which) {
  const before = refusals.length;
  for (let i = refusals.length - 1; i >= 0; i--)
    if (which(refusals[i]) || (refusals[i].form && !refusals[i].form.isConnected)) refusals.splice(i, 1);
  if (refusals.length !== before) showRefusals();
}

function showRefusals() {
  fill(
    banner,
    refusals.map((r) =>
      h(
        'div',
        { class: 'banner-row' },
        messageRow(r.nodes, () => dropRefusals((x) => x === r)),
      ),
    ),
  );
  banner.hidden = refusals.length === 0;
}

function show(error, form = null) {
  const place = places.at(-1);
  if (place) {
    fill(place, ...errorNodes(error));
    place.hidden = false;
    // A long dialog scrolled down to its button shows the refusal there too.
    place.scrollIntoView?.({ block: 'nearest' });
    return;
  }
  dropRefusals((r) => r.form === form);
  refusals.unshift({ form, nodes: errorNodes(error) });
  showRefusals();
}

// Clears what a success makes stale: the open dialog's refusal, else the
// refusal of no form. A form's refusal stays (clearFormError).
export function clearError() {
  const place = places.at(-1);
  if (place) place.hidden = true;
  dropRefusals((r) => !r.form);
}

// FORM is saved again or changed: its refusal goes.
export const clearFormError = (form) => dropRefusals((r) => r.form === form);

// Clears every refusal (another screen is shown, a user signs in or out).
export function clearAllErrors() {
  const place = places.at(-1);
  if (place) place.hidden = true;
  dropRefusals(() => true);
}

// The user's own change to a form's field (typing, a choice) takes the
// form's refusal away; a value the program sets brings no such event.
if (typeof document !== 'undefined')
  for (const type of ['input', 'change'])
    document.addEventListener(
      type,
      (e) => {
        const form = e.isTrusted && (e.target.form ?? e.target.closest?.('form'));
        if (form) clearFormError(form);
      },
      true,
    );

// Clears both message lines (a user signs in or out).
export function clearMessages() {
  clearAllErrors();
  notice.hidden = true;
}

// A short confirmation (the program's "✔ …" texts); it fades after a while.
// It floats at the bottom of the screen's far (left) end (app.css), above a
// panel docked there (the selected activity's), whose dates the change it
// tells of has just moved. While a dialog is open it shows over the dialog's
// shade, in the same place (a print made from a report says there where its
// file went), and goes back to the screen when the dialog closes.
let noticeTimer = 0;
let noticeHome = null;
export const NOTICE_MS = 6000;
export function showNotice(text) {
  fill(notice, ...messageRow(text, () => (notice.hidden = true)));
  if (notice.parentElement && !notice.parentElement.matches('dialog')) noticeHome = notice.parentElement;
  const over = [...document.querySelectorAll('dialog[open]')].at(-1);
  if (over && notice.parentElement !== over) {
    over.append(notice);
    const back = () => {
      if (notice.parentElement === over) noticeHome?.append(notice);
    };
    over.addEventListener('close', back, { once: true });
  } else if (!over && noticeHome && notice.parentElement !== noticeHome) noticeHome.append(notice);
  const docked = !over && document.querySelector('#screen .act-panel:not([hidden])');
  const under =
    docked && noticeHome ? noticeHome.getBoundingClientRect().bottom - docked.getBoundingClientRect().top : 0;
  notice.style.bottom = under > 0 ? `${Math.round(under) + 16}px` : '';
  notice.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (notice.hidden = true), NOTICE_MS);
}
