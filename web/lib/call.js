// Every command the page calls goes through this module, and only this one:
//
//   const rows = await call('list_projects');          // undefined after an error
//   const view = await optional('calendar_view', {…}); // quiet when the program lacks it
//   const rev = await quiet('sync_rev');               // undefined after any error, unshown
//
// call() shows a failure's text as the program wrote it (a library's
// English words folded under an Arabic sentence, lib/errors.js): in the
// open dialog when there is one, else in the banner at the foot of the screen,
// and resolves to undefined (a command whose answer is empty resolves to
// null). optional() is for commands that a program of this version may not
// have yet: a missing command resolves to undefined without a word. quiet()
// is for calls whose failure the user need not hear of (a background poll).
import { CommandError, invoke, isMissingCommand, listen, onTheirWay } from '../shell.js';
import { fill, h } from './dom.js';
import { userMessage } from './errors.js';
import { withGlyphs } from './glyphs.js';
import { FILE_COMMANDS, isLinked, newPress, refreshes, route, runsOnce, touches } from './route.js';
import { newOutcomes, sameArgs, writeName } from './outcomes.js';
import { UNSURE, newWrites, stepOf, writeBegan, writeEnded } from './revision.js';
import { CLOSING, endsSignIn, session } from './session.js';
import { formWaiting, formWaits, inputStands, onPageDrawn, refusedInput, saves } from './unsaved.js';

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
// again): showLateAnswer() shows it there. FORM: the form whose save sends
// it, if any.
async function send(cmd, args, awaited = false, form = null) {
  const linked = isLinked(await linkStatus());
  // A linked computer's write, or a press that leaves a record on the main
  // device, goes as one press (lib/route.js): a form's press sent again
  // while its outcome is unknown goes under the same id there, so its
  // answer is the earlier send's too; any other call is a press of its own.
  const to = route(cmd, args, linked, linked && form && runsOnce(cmd) ? pressOf(form, cmd, args) : undefined);
  if (to.refusal !== undefined) throw new CommandError(to.refusal, cmd);
  const remote = linked && to.cmd !== cmd;
  const keep = awaited && (FILE_COMMANDS.has(cmd) || touches(cmd)) ? cmd : undefined;
  // A write is on its way until its step is made: a linked computer's at the
  // main device's answer, another's once `sync_touch` has answered. One
  // whose reply was lost stays on its way until its outcome is told.
  const writes = touches(cmd) && (remote || !linked);
  if (writes) writeBegan(pageWrites);
  const press = remote ? to.args.press : undefined;
  const once = press !== undefined;
  const again = once ? lostWrites.resend(press) : null;
  if (once) sending.set(cmd, (sending.get(cmd) ?? 0) + 1);
  if (once) onItsWay.add(press);
  let result;
  try {
    result = await invoke(to.cmd, to.args ?? {}, keep);
  } catch (e) {
    const unknown = once && saysMainDevice(e, NO_ANSWER);
    if (remote) noteMainDevice(e);
    if (unknown || !saysNothingOfTheWrite(e)) again?.answered();
    else again?.failed();
    if (unknown) e.outcome = outcomeOf(cmd, args, { press, writes });
    else if (writes) writeEnded(pageWrites, false);
    throw e;
  } finally {
    if (once) sending.set(cmd, sending.get(cmd) - 1);
    if (once) stopsWaiting(press);
  }
  if (remote) noteMainDevice(null);
  again?.answered();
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

// On a linked computer, a line at the foot of the screen while the main device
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
// What the line says while the main device does not answer; '' while it does.
let mainDeviceSays = '';
function noteMainDevice(error) {
  const down = saysMainDevice(error, UNREACHABLE) || saysMainDevice(error, NO_ANSWER);
  if (down) fill(mainDeviceLine, h('span', {}, error.message));
  mainDeviceSays = down ? error.message : '';
  showMainDeviceLine();
}
// The foot says a thing once: the line stands back while a refusal there
// says the same words (a form's write whose reply was lost is that form's
// refusal, in the words of the line), and shows again once it has gone.
function showMainDeviceLine() {
  mainDeviceLine.hidden = !mainDeviceSays || refusals.some((r) => r.said === mainDeviceSays);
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
// A write whose reply was lost is told as unknown where its refusal would
// show, and the call goes on waiting for its outcome (untilTold).
export async function call(cmd, args) {
  const save = saves.owner();
  try {
    return answered(save, await waited(send(cmd, args, true, save?.form)));
  } catch (e) {
    return failed(save, e);
  }
}

export async function optional(cmd, args) {
  const save = saves.owner();
  try {
    return answered(save, await waited(send(cmd, args, true, save?.form)));
  } catch (e) {
    if (isMissingCommand(e, cmd)) return undefined;
    return failed(save, e);
  }
}

function answered(save, answer) {
  saves.answered(save);
  return answer;
}

function failed(save, error) {
  if (error.outcome) return untilTold(save, error);
  saves.refused(save);
  if (!endsSession(error)) show(error, save?.form);
  return undefined;
}

export async function quiet(cmd, args) {
  try {
    return await send(cmd, args);
  } catch (e) {
    endsSession(e);
    return undefined;
  }
}

// Writes a page before this one sent, still running as this one came
// (their ids): they count as this page's writes on their way, so that the
// step each makes is not told as another's change.
const earlierWrites = new Set();
export async function countEarlierWrites() {
  for (const id of await onTheirWay().catch(() => [])) {
    earlierWrites.add(id);
    writeBegan(pageWrites);
  }
}

// What a page shows of an answer that came after its write's page had gone,
// when its command says nothing of its own.
export const LATE_SAVED = '✔ اتسجل التعديل اللي كان بيتحفظ لما الصفحة اتحمّلت من جديد';

// The answer to a call whose page had gone when it came (the page loaded
// again meanwhile), shown in this page as that one would have: an error as
// call() shows it; a success by OUTCOMES[its command], as a notice when it
// is a confirmation ("✔ …"), else, for a change, by LATE_SAVED (unless it
// was HANDED to the page before, which may have shown it its own way). A change
// made from a computer that is not linked is told to the shared change
// revision, as send() would have. True when it was a change, still on its
// way when this page came, that went through: the screen may have been read
// before it.
export async function showLateAnswer({ id, keep, ok, text, handed = false }, outcomes = {}) {
  const linked = isLinked(await linkStatus());
  const counted = earlierWrites.delete(id);
  if (counted) {
    const lost = !ok && linked && text.startsWith(NO_ANSWER);
    writeEnded(pageWrites, lost ? UNSURE : ok && linked && touches(keep));
  }
  if (!ok) {
    const error = new CommandError(text, keep);
    if (!endsSession(error)) show(error);
    return false;
  }
  if (!linked && touches(keep)) touch(keep);
  const value = JSON.parse(text);
  if (outcomes[keep]) outcomes[keep](value);
  else {
    const message = typeof value === 'string' ? value : value?.message;
    if (typeof message === 'string' && message.startsWith('✔')) showNotice(message);
    else if (touches(keep) && !handed) showNotice(LATE_SAVED);
  }
  if (touches(keep) && refreshes(keep)) window.dispatchEvent(new Event('orvel:changed'));
  return counted && touches(keep);
}

// --- writes whose outcome is unknown -----------------------------------------

// What the page says of a write whose reply was lost once its outcome is
// told: landed, not run (it never ran, and never will: sent again it runs
// once), or still not known (the main device's record no longer says).
export const LANDED = '✔ التعديل اتسجل على الجهاز الرئيسي';
export const NOT_RUN = 'ما اتسجلش: التعديل ما وصلش للجهاز الرئيسي — اضغط تاني';
export const NOT_KNOWN =
  'الجهاز الرئيسي مش قادر يقول إذا كان التعديل اتسجل — راجع البيانات على الشاشة قبل ما تعمله تاني';
// A file the main device made for a press whose reply was lost: the press
// landed there, its file never came here.
export const fileLanded = (name) => `✔ ${name}: اتعمل على الجهاز الرئيسي، بس الملف ما وصلش هنا — اعمله تاني عشان ينزل`;
// The same of a write sent from a page before this one (it loaded again, or
// the program started again), named.
export const earlierLanded = (name) => `✔ اتسجل على الجهاز الرئيسي: ${name}`;
export const earlierNotRun = (name) => `ما اتسجلش على الجهاز الرئيسي: ${name} — اعمله تاني لو لسه عايزه`;
export const earlierRefused = (name, reason) => `ما اتسجلش: ${name} — ${reason}`;
export const earlierNotKnown = (name) =>
  `الجهاز الرئيسي مش قادر يقول إذا كان ${name} اتسجل — راجع البيانات على الشاشة قبل ما تعمله تاني`;

// This page's sends of writes whose reply was lost (lib/outcomes.js).
const lostWrites = newOutcomes();

// The writes of each kind on their way to the main device now.
const sending = new Map();

// Each form's last press: the form saved again with the same values while
// its save waits for that press's outcome (lib/unsaved.js formWaiting)
// sends that press again; changed, or once the outcome is told, it makes a
// new one.
const presses = new WeakMap();
function pressOf(form, cmd, args) {
  const last = presses.get(form);
  if (last && formWaiting(form) && last.cmd === cmd && sameArgs(last.args, args)) return last.press;
  const press = newPress();
  presses.set(form, { press, cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
  return press;
}

// Whether ERROR tells nothing of a write sent: the main device was not
// reached, the session or the program ended first.
const saysNothingOfTheWrite = (error) =>
  error instanceof CommandError &&
  (saysMainDevice(error, UNREACHABLE) || endsSignIn(error.message) || error.message === CLOSING);

// The outcome of the write CMD (ARGS) whose reply was lost, sent as PRESS:
// until it is told the write (WRITES: one that makes a step) stays on its
// way for the change notice, then it counts as the step it made, if it made
// one.
function outcomeOf(cmd, args, { press, writes }) {
  return lostWrites.wait(press, cmd, args, (told) => writes && writeEnded(pageWrites, stepOf(told.outcome)));
}

// A form's save whose write's outcome was unknown is told it (detail:
// { landed }), before the form's save goes on.
export const OUTCOME_TOLD = 'orvel:outcome-told';

// A call whose write's reply was lost: the form shows ERROR (its outcome is
// unknown) and may be sent again; the call waits for the outcome. Landed, it
// answers as the program would have, so the screen goes on as after any
// save; not run or refused, the form says so and keeps its input. A send of
// the same write made meanwhile answers for both: this one ends with nothing.
async function untilTold(save, error) {
  saves.waits(save);
  formWaits(save?.form, true);
  const shown = show(error, save?.form);
  const told = await error.outcome;
  formWaits(save?.form, false);
  if (told.outcome === 'resent') return undefined;
  if (save?.form)
    document.dispatchEvent(new CustomEvent(OUTCOME_TOLD, { detail: { landed: told.outcome === 'landed' } }));
  if (told.outcome === 'landed') {
    unsay(shown);
    saves.landed(save);
    landed(told.cmd, told.file ? fileLanded(writeName(told.cmd, told.args)) : LANDED);
    if (!Object.hasOwn(told, 'ok')) {
      saves.answered(save);
      return undefined;
    }
    return answered(save, told.ok);
  }
  saves.refused(save);
  show(outcomeError(told, NOT_RUN), save?.form, shown.place ?? null);
  return undefined;
}

// Takes back what show() SHOWN showed, unless something else shows there now.
function unsay(shown) {
  if (shown.refusal) dropRefusals((r) => r === shown.refusal);
  else if (shown.place.firstChild === shown.said) shown.place.hidden = true;
}

function landed(cmd, text = LANDED) {
  if (refreshes(cmd)) window.dispatchEvent(new Event('orvel:changed'));
  showNotice(text);
}

const outcomeError = (told, notRun) =>
  new CommandError(told.outcome === 'refused' ? told.err : told.outcome === 'not_run' ? notRun : NOT_KNOWN, told.cmd);

// What the page says of a write of a page before this one, TOLD: its
// notice, or its refusal.
export function earlierOutcome(told) {
  const name = writeName(told.cmd, told.args);
  if (told.outcome === 'landed') {
    const said = told.ok?.message;
    if (told.file) return { notice: fileLanded(name) };
    return { notice: typeof said === 'string' && said.startsWith('✔') ? said : earlierLanded(name) };
  }
  if (told.outcome === 'refused') return { refusal: earlierRefused(name, told.err) };
  return { refusal: told.outcome === 'not_run' ? earlierNotRun(name) : earlierNotKnown(name) };
}

// What the linked program tells of writes whose reply was lost, once the
// main device has answered for them (to the user who made them only). The
// line at the foot of the screen that said the main device did not answer
// goes; a write this page sent settles its call; those of a page before
// this one are told here, named, each on a line of its own.
function takeOutcomes(list) {
  if (mainDeviceSays.startsWith(NO_ANSWER)) {
    mainDeviceSays = '';
    showMainDeviceLine();
  }
  const notices = [];
  const refused = [];
  for (const told of Array.isArray(list) ? list : []) {
    if (lostWrites.take(told) !== 'earlier') continue;
    const said = earlierOutcome(told);
    if (said.notice) notices.push(said.notice);
    else refused.push(said.refusal);
    if (told.outcome === 'landed' && refreshes(told.cmd)) window.dispatchEvent(new Event('orvel:changed'));
  }
  if (notices.length) showNotice(notices.join('\n'));
  if (refused.length) show(new CommandError(refused.join('\n')), null, null);
}
if (typeof window !== 'undefined') listen('write-outcomes', takeOutcomes);

// Whether a write of CMD is on its way to the main device or waits for its
// outcome: an undo pressed meanwhile might take back another step.
export const waitsForOutcome = (cmd) => lostWrites.has(cmd) || (sending.get(cmd) ?? 0) > 0;

// --- writes that wait ---------------------------------------------------------

// A line at the foot of the screen while a write of this page waits, told by
// the linked program within seconds (the event "write-waits"): which write,
// and why — the main device has not answered it yet, or another write of
// this computer is on its way and this one goes after it. The user reads
// on meanwhile; the write's line goes when its call ends.
export const waitingLine = h('div', { class: 'update-line', id: 'write-waits', role: 'status', hidden: true });
export const waitsOnMain = (name) =>
  `${name}: مستني رد الجهاز الرئيسي، ولسه ما ردّش — تقدر تكمّل شغلك، وهيتقالك أول ما يرد`;
export const waitsBehind = (name, ahead) =>
  `${name}: مستني دوره — فيه تعديل تاني من الجهاز ده${ahead ? ` (${ahead})` : ''} لسه في السكة للجهاز الرئيسي، وهيتبعت بعده`;
// The presses of this page on their way now, and what the line says of
// each that waits.
const onItsWay = new Set();
const waitingSays = new Map();
function showWaiting() {
  fill(
    waitingLine,
    [...waitingSays.values()].map((text) => h('div', {}, text)),
  );
  waitingLine.hidden = waitingSays.size === 0;
}
function stopsWaiting(press) {
  onItsWay.delete(press);
  if (waitingSays.delete(press)) showWaiting();
}
// One item of "write-waits": { cmd, args, press, why: 'main' | 'behind', ahead? }.
function takeWaiting(told) {
  if (!told || !onItsWay.has(told.press)) return;
  const name = writeName(told.cmd, told.args);
  const ahead = told.ahead ? writeName(told.ahead.cmd, told.ahead.args) : '';
  waitingSays.set(told.press, told.why === 'behind' ? waitsBehind(name, ahead) : waitsOnMain(name));
  showWaiting();
}
if (typeof window !== 'undefined') listen('write-waits', takeWaiting);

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
// refuses, when no save of that form runs yet (a check before the save);
// FIELDS: the fields of it that it refuses, where the check knows them.
export function showError(error, form = saves.owner()?.form, fields = null) {
  saves.refused(saves.owner());
  show(error, form, places.at(-1), fields);
}

// The refusals the banner shows, the latest first: { form, nodes, said,
// input }. A form's refusal (FORM: the form whose save was refused) lives
// exactly as long as the input it refused (INPUT, lib/unsaved.js
// refusedInput): it stands while that input is on the page, whatever is
// typed in the form's other fields, asked or drawn meanwhile, until the
// user changes that input or the form is saved again; another form's save
// or any other success says nothing of it. A form drawn again with the
// refused value (lib/unsaved.js) takes its refusal with it; one that leaves
// the page without it (another row's panel, the input let go, another
// screen) takes it away, before the next frame. Refusals of no form go with
// the next success (clearError) or are replaced by the next one of no form.
const refusals = [];
// Whether the input R refused has left the page (a form with no fields:
// once it is changed at all).
const inputLeft = (r) => !r.input?.size || !inputStands(r.input, r.form);
onPageDrawn((moved) => {
  for (const [gone, drawn] of moved) for (const r of refusals) if (r.form === gone) r.form = drawn;
  dropRefusals((r) => r.form && r.input?.size > 0 && inputLeft(r));
});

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
  showMainDeviceLine();
}

// Shows ERROR where errors show now: in the open dialog (PLACE), else in
// the banner as FORM's refusal of its FIELDS (null: what the refusal names,
// lib/unsaved.js refusedInput). What it showed, for unsay().
function show(error, form = null, place = places.at(-1), fields = null) {
  if (place && place !== banner && place.isConnected !== false) {
    fill(place, ...errorNodes(error));
    place.hidden = false;
    // A long dialog scrolled down to its button shows the refusal there too.
    place.scrollIntoView?.({ block: 'nearest' });
    return { place, said: place.firstChild };
  }
  // A form that left the page before its refusal came: the refusal stands
  // as one of no form, so that the user hears of it.
  const of = form?.isConnected === false ? null : form;
  dropRefusals((r) => r.form === of);
  const said = error?.message ?? String(error);
  const refusal = { form: of, nodes: errorNodes(error), said, input: of ? refusedInput(of, said, fields) : null };
  refusals.unshift(refusal);
  showRefusals();
  return { refusal };
}

// Clears what a success makes stale: the open dialog's refusal, else the
// refusal of no form. A form's refusal stays (clearFormError).
export function clearError() {
  const place = places.at(-1);
  if (place) place.hidden = true;
  dropRefusals((r) => !r.form);
}

// FORM is saved again: its refusal goes.
export const clearFormError = (form) => dropRefusals((r) => r.form === form);

// Clears every refusal (another screen is shown, a user signs in or out).
export function clearAllErrors() {
  const place = places.at(-1);
  if (place) place.hidden = true;
  dropRefusals(() => true);
}

// The user's own change to the input a form's refusal refused (typing, a
// choice) takes the refusal away; a change to another field of the form
// leaves it, and a value the program sets brings no such event.
if (typeof document !== 'undefined')
  for (const type of ['input', 'change'])
    document.addEventListener(
      type,
      (e) => {
        const form = e.isTrusted && (e.target.form ?? e.target.closest?.('form'));
        if (form) dropRefusals((r) => r.form === form && inputLeft(r));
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
let noticeText = '';
export const NOTICE_MS = 6000;
export function showNotice(text) {
  noticeText = text;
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
  notice.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (notice.hidden = true), NOTICE_MS);
}

// Adds TEXT on a line of its own under the notice shown now (a save's own
// "✔ …"), or shows it alone.
export const addToNotice = (text) => showNotice(notice.hidden ? text : `${noticeText}\n${text}`);
