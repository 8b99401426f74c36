// Input the user entered and has not saved yet, wherever it lives: an open
// dialog, or the forms of the screen shown. Every way out that would drop it
// (Escape, a dialog's ✕ or «رجوع», a menu click, the window's close) asks
// first; no dialog or form has to say that it holds input. The fields tell:
// the user's own input reaches them as trusted input events, whatever
// brought it (keys, a paste from the context menu, a drop, an input method),
// and a value the program sets brings none.

// What a dialog or form asks when it says nothing of its own.
export const DROP_QUESTION = ['إغلاق بدون حفظ', 'ما أدخلته هنا لم يُحفظ بعد. هل تريد تركه بدون حفظ؟', 'ترك بدون حفظ'];
// What it asks when all it holds was sent, and no answer said yet whether
// it was saved (a linked computer's write whose reply was lost): the
// program tells what became of it once the main device answers, also after
// the window closes.
export const SENT_QUESTION = [
  'إغلاق',
  'اللي بعته من هنا لسه مش معروف إذا كان اتسجل على الجهاز الرئيسي. أورفل هيقولك اتسجل ولا لأ أول ما الجهاز الرئيسي يرد، حتى لو قفلت دلوقتي. تقفل؟',
  'إغلاق',
];

// What the user entered in the fields of F, as one text to compare with an
// earlier one; EXTRA adds what lives outside the fields (photos, say).
export function entered(f, extra = () => null) {
  const values = [...f.elements]
    .filter((e) => e.type !== 'file')
    .map((e) => (e.type === 'checkbox' || e.type === 'radio' ? e.checked : e.value));
  return JSON.stringify([values, extra()]);
}

// The radio buttons of FIELD's group (FIELD alone when it has no name).
function radios(field) {
  if (!field.name) return [field];
  const all = field.form ? [...field.form.elements] : [...field.ownerDocument.getElementsByName(field.name)];
  return all.filter((r) => r.type === 'radio' && r.name === field.name && r.form === field.form);
}

// The field that stands for FIELD: a group of radio buttons is one choice,
// its first button standing for it.
const choiceOf = (field) => (field.type === 'radio' ? radios(field)[0] : field);

// What FIELD (a choice, as choiceOf gives it) holds, to compare.
function valueOf(field) {
  if (field.type === 'checkbox') return field.checked;
  if (field.type === 'radio') return radios(field).findIndex((r) => r.checked);
  return field.value;
}

// A field changed before anything said what it held: it counts as changed.
const UNKNOWN = Symbol('unknown');

// The record of what the user changed: for each field the user changed,
// what it held before the first change. A field typed back to what it held
// is no change. A form the page draws again (after another form's save,
// say) keeps what the user typed in it: the page's one rule, whatever
// screen or part draws it, so that nothing typed, a refused value among it,
// goes unasked. What the user let go of is forgotten, and a field the page
// took away with nothing in its place (a panel drawn for another row)
// holds nothing any more. What the user typed after a press of a form
// belongs to the user: the press's answer takes none of it, whatever the
// form's save sets or draws meanwhile, and the form holds it unsaved.
//   about(field)   the user is about to act on FIELD (a key, a press, an
//                  edit on its way): what it holds now is what it held
//                  before, should a change follow;
//   changed(field) the user changed FIELD;
//   holds(element, keeps)  whether a field under ELEMENT that KEEPS(field)
//                  lets count holds a change, or a form under it waits;
//   sentOnly(element, keeps)  whether every such change is one a save
//                  under way sent, unchanged since, whose outcome is
//                  awaited (waiting), and something is;
//   waiting(form, on)  FORM's save under way waits for the outcome of a
//                  write whose reply was lost (ON), or no longer: until it
//                  is told, what the form sent is not known saved;
//   isWaiting(form)  whether it does;
//   sending(form)  FORM's save starts (a press): the press, for saved();
//   newer(element)  whether a form under ELEMENT whose save is under way
//                  holds input the user changed since its latest press;
//   saved(form, press, ok)  that save ended, through (OK) or refused. A
//                  field changed since the press holds what the user typed
//                  last again (should the save have set it); after a save
//                  that went through it counts against what the press
//                  sent, which is what was stored, and any other field is
//                  saved. The fields that hold other than what was stored,
//                  as [{ field, sent }];
//   forget(element)  the user let go of what is typed under ELEMENT: it
//                  counts no more, and no drawing takes it up again;
//   redrawn(page)  the page PAGE has changed: each changed field it took
//                  away goes into the form drawn in its place (the form of
//                  the same id in PAGE, its field of the same name), and
//                  counts there, unless its form's save is on its way with
//                  it (that form shows what its save brings); a field with
//                  no such place is forgotten. The forms whose input went
//                  over, as [gone, drawn] pairs.
export function inputRecord() {
  const before = new Map();
  const lastChange = new WeakMap();
  // What the user's latest change left in each field.
  const typed = new WeakMap();
  const ready = new WeakMap();
  // Each form's latest press whose save is under way: { mark, sent }, SENT
  // what each of its fields held then.
  const inFlight = new Map();
  // A field taken away, and the one drawn in its place with its input.
  const movedTo = new WeakMap();
  const awaited = new Set();
  const awaits = (element) => [...awaited].some((form) => form.isConnected && element.contains(form));
  let serial = 0;
  const differs = (field) => valueOf(field) !== before.get(field);
  const fieldsOf = (form) => [...(form.elements ?? [])].map(choiceOf);
  const isSending = (field) =>
    field.form && inFlight.has(field.form) && (lastChange.get(field) ?? 0) <= inFlight.get(field.form).mark;
  const changedSince = (field, press) => (lastChange.get(field) ?? 0) > press.mark;
  // What the user typed last in FIELD, whatever the program set since.
  const lastTyped = (field) => (typed.has(field) ? typed.get(field) : valueOf(field));
  // FIELD, or the field drawn in its place, and so on.
  const current = (field) => {
    let f = field;
    while (!f.isConnected && movedTo.has(f)) f = movedTo.get(f);
    return f;
  };
  // The fields PRESS sent, where they stand now, with what it sent of each.
  const sentBy = (press) => [...press.sent].map(([f, sent]) => [current(f), sent]);
  return {
    about(field) {
      const f = choiceOf(field);
      if (!before.has(f)) ready.set(f, valueOf(f));
    },
    changed(field) {
      const f = choiceOf(field);
      if (!before.has(f)) before.set(f, ready.has(f) ? ready.get(f) : UNKNOWN);
      ready.delete(f);
      lastChange.set(f, ++serial);
      typed.set(f, valueOf(f));
    },
    holds(element, keeps = () => true) {
      for (const f of before.keys()) if (f.isConnected && element.contains(f) && keeps(f) && differs(f)) return true;
      return awaits(element);
    },
    sentOnly(element, keeps = () => true) {
      const held = [...before.keys()].filter((f) => f.isConnected && element.contains(f) && keeps(f) && differs(f));
      return (held.length > 0 || awaits(element)) && held.every((f) => isSending(f) && awaited.has(f.form));
    },
    waiting(form, on) {
      if (on) awaited.add(form);
      else awaited.delete(form);
    },
    isWaiting: (form) => awaited.has(form),
    sending(form) {
      const press = { mark: serial, sent: new Map(fieldsOf(form).map((f) => [f, valueOf(f)])) };
      inFlight.set(form, press);
      return press;
    },
    newer(element) {
      for (const press of inFlight.values())
        for (const [f, sent] of sentBy(press))
          if (f.isConnected && element.contains(f) && changedSince(f, press) && lastTyped(f) !== sent) return true;
      return false;
    },
    saved(form, press, ok) {
      if (inFlight.get(form) === press) inFlight.delete(form);
      const kept = [];
      const fields = new Map(sentBy(press));
      for (const f of fieldsOf(form)) if (!fields.has(f)) fields.set(f, UNKNOWN);
      for (const [f, sent] of fields) {
        if (!changedSince(f, press)) {
          if (ok) before.delete(f);
          continue;
        }
        if (typed.has(f) && valueOf(f) !== typed.get(f)) put(f, typed.get(f));
        if (!ok || sent === UNKNOWN || !f.isConnected) continue;
        before.set(f, sent);
        if (valueOf(f) !== sent) kept.push({ field: f, sent });
      }
      return kept;
    },
    forget(element) {
      for (const f of [...before.keys()])
        if (element.contains(f)) {
          before.delete(f);
          typed.delete(f);
        }
    },
    redrawn(page) {
      const moved = new Map();
      for (const f of [...before.keys()]) {
        if (f.isConnected) continue;
        before.delete(f);
        if (!differs(f) || isSending(f) || !f.form?.id) continue;
        const form = page.querySelector(`form[id="${f.form.id}"]`);
        const twin = form && [...form.elements].find((e) => e.name === f.name && e.type === f.type);
        if (!twin) continue;
        moved.set(f.form, form);
        const theirs = choiceOf(twin);
        const program = valueOf(theirs);
        put(theirs, valueOf(f));
        if (valueOf(theirs) === program) continue;
        before.set(theirs, program);
        lastChange.set(theirs, lastChange.get(f) ?? serial);
        typed.set(theirs, valueOf(theirs));
        movedTo.set(f, theirs);
      }
      return [...moved];
    },
  };
}

// The fields of FORM that hold what it would save, a group of radio
// buttons as one.
const inputFieldsOf = (form) => [
  ...new Set(
    [...(form.elements ?? [])]
      .filter((e) => e.matches(FIELDS) && !['file', 'hidden', 'submit', 'button', 'reset', 'image'].includes(e.type))
      .map(choiceOf),
  ),
];

// What a refusal of FORM refused, for it to live exactly as long as that
// input stays on the page: the fields FIELDS where the page names them (a
// check of one field), else the fields whose value the refusal's TEXT
// quotes («…», the program's way of naming what it refuses), else every
// field of the form; each with what it holds as the refusal is shown, as
// a Map. Keys typed meanwhile in another field (one the refusal does not
// name) leave it standing, and so does a field's blur that changed nothing.
export function refusedInput(form, text, fields = null) {
  const all = inputFieldsOf(form);
  const plain = String(text).replace(/[\u2066-\u2069]/g, '');
  const quoted = all.filter((f) => {
    const value = String(valueOf(f)).trim();
    return f.type !== 'checkbox' && f.type !== 'radio' && value !== '' && plain.includes(`«${value}»`);
  });
  const named = fields?.filter(Boolean).map(choiceOf);
  const picked = named?.length ? named : quoted.length ? quoted : all;
  return new Map(picked.map((f) => [f, valueOf(f)]));
}

// Whether INPUT (refusedInput) still stands in FORM: each of its fields, or
// the field of its name that FORM, drawn in its place, holds, holds what it
// held then.
export function inputStands(input, form) {
  for (const [field, value] of input) {
    const twin = field.isConnected
      ? field
      : [...(form?.elements ?? [])].find((e) => e.name && e.name === field.name && e.type === field.type);
    if (!twin?.isConnected || valueOf(choiceOf(twin)) !== value) return false;
  }
  return true;
}

// Puts VALUE (as valueOf gives it) into FIELD (a choice, as choiceOf gives it).
function put(field, value) {
  if (field.type === 'radio') {
    const chosen = radios(field)[value];
    if (chosen) chosen.checked = true;
  } else if (field.type === 'checkbox') field.checked = value;
  else field.value = value;
}

// VALUE of FIELD (as valueOf gives it) as the form shows it: a choice by
// the words it is offered with.
export function shownValue(field, value) {
  if (field.type === 'checkbox') return value ? 'مُختار' : 'غير مُختار';
  if (field.type === 'radio') return radios(field)[value]?.closest('label')?.textContent.trim() ?? '';
  if (field.tagName === 'SELECT') return [...field.options].find((o) => o.value === value)?.textContent ?? value;
  return value;
}

// How each save of a form came out, judged by its own calls alone: calls
// another form or screen makes meanwhile change nothing of it. A save (a
// form's submit handler, run by judge) owns the calls it starts and the
// refusals the page shows while its handler runs at once, before it first
// waits for anything; a call started later, or by anything else, is
// nobody's. A save went through when its handler ended, the program
// answered a call of its own, and nothing of its own was refused; a
// refusal of nobody's counts against every save then under way (it may
// have been a later call of theirs), an answer of nobody's for none.
//   judge(run, form) runs RUN (FORM's handler) as a save; returns { ran,
//                   end, waits }: RAN is what RUN returned (its promise),
//                   END(), once it has settled, tells whether the save went
//                   through and ends the save, and WAITS is a promise that
//                   settles once a call of the save waits for its outcome;
//   owner()         the save whose handler runs now, else null: a call
//                   takes it as it starts (its form: owner().form);
//   answered(save)  the program answered a call of SAVE (null: nobody's);
//   refused(save)   a call or a check of SAVE was refused (null: nobody's);
//   waits(save)     a call of SAVE was told as of unknown outcome and waits
//                   for it: the form may be sent again meanwhile, and the
//                   save is judged once the outcome is told;
//   landed(save)    that outcome is told: its write landed, so the save
//                   went through, whatever is refused afterwards;
//   answering()     the save whose call the program answered last, while
//                   the page's task that took the answer runs on (its
//                   handler's next steps: a move to another screen, say),
//                   else null.
export function saveRecord() {
  let running = null;
  let answering = null;
  const underWay = new Set();
  return {
    judge(run, form = null) {
      let waiting;
      const save = { answered: false, refused: false, form, waits: new Promise((r) => (waiting = r)) };
      save.waiting = waiting;
      underWay.add(save);
      const outer = running;
      running = save;
      let ran;
      try {
        ran = run();
      } catch (e) {
        ran = Promise.reject(e);
      } finally {
        running = outer;
      }
      const end = () => {
        underWay.delete(save);
        return save.landed || (save.answered && !save.refused);
      };
      return { ran, end, waits: save.waits };
    },
    owner: () => running,
    answered(save) {
      if (!save) return;
      save.answered = true;
      answering = save;
      setTimeout(() => answering === save && (answering = null));
    },
    answering: () => answering,
    refused(save) {
      for (const s of save ? [save] : underWay) s.refused = true;
    },
    waits(save) {
      save?.waiting();
    },
    landed(save) {
      if (save) save.landed = true;
    },
  };
}

export const saves = saveRecord();

const record = inputRecord();
export const sendingForm = (form) => record.sending(form);
export const formSaved = (form, press, ok) => record.saved(form, press, ok);
// Whether a form under ELEMENT (a dialog) whose save is under way holds
// input typed since its latest press: the save's answer leaves it open.
export const newerInput = (element) => record.newer(element);
export const forgetInput = (element) => record.forget(element);
export const formWaits = (form, on) => form && record.waiting(form, on);
export const formWaiting = (form) => record.isWaiting(form);

// Told each time the page has changed, before the next frame shows it, of
// the forms drawn again with the user's input, as [gone, drawn] pairs: what
// stands for GONE now stands for DRAWN. A form taken away with none in its
// place took the user's input with it.
const drawnListeners = [];
export const onPageDrawn = (listener) => drawnListeners.push(listener);

// The field an event at TARGET acts on: the field itself, or the one whose
// label it is.
const FIELDS = 'input, select, textarea';
function fieldAt(target) {
  if (!(target instanceof Element)) return null;
  const field = target.matches(FIELDS) ? target : target.closest('label')?.control;
  return field?.matches(FIELDS) ? field : null;
}

// Only the user's own events count; a script's are never trusted.
if (typeof document !== 'undefined') {
  const on = (types, act) => {
    for (const type of types)
      document.addEventListener(
        type,
        (e) => {
          const field = e.isTrusted && fieldAt(e.target);
          if (field) act(field);
        },
        true,
      );
  };
  on(['keydown', 'pointerdown', 'mousedown', 'beforeinput'], (field) => record.about(field));
  on(['input', 'change'], (field) => record.changed(field));
  // Whatever drew the page again, before the next frame shows it.
  new MutationObserver(() => {
    const moved = record.redrawn(document);
    for (const listener of drawnListeners) listener(moved);
  }).observe(document, { childList: true, subtree: true });
}

// The fields of a screen that hold what it would save: those of its forms
// (a search box keeps nothing).
const savedField = (field) => Boolean(field.form) && field.type !== 'search';

// What is watched now: { element, unsaved, question }.
const watched = new Set();

// Watches ELEMENT (a dialog, or a screen's root) while it is shown; UNSAVED
// tells whether it holds input not saved yet (by default: whether the user
// changed its fields, a screen's form fields only), QUESTION ([title, text,
// yes]) what to ask before dropping it. Returns the watch: { unsaved,
// question, stop }.
export function watchInput(element, { unsaved, question, screen = false } = {}) {
  const keeps = screen ? savedField : undefined;
  const asks = question ?? DROP_QUESTION;
  const entry = {
    element,
    unsaved: unsaved ?? (() => record.holds(element, keeps)),
    // Input all sent and not answered yet is not said to be unsaved.
    get question() {
      return record.sentOnly(element, keeps) ? SENT_QUESTION : asks;
    },
    stop: () => watched.delete(entry),
  };
  watched.add(entry);
  return entry;
}

// Whether the forms under ELEMENT (a part of a screen) hold input the user
// changed and has not saved.
export const typedIn = (element) => record.holds(element, savedField);

const shown = (element) => element.isConnected && element.open !== false;

// The shown dialogs and screens whose input is not saved, the latest first:
// [{ element, unsaved, question }].
export const unsavedInput = () => [...watched].filter((w) => shown(w.element) && w.unsaved()).reverse();
