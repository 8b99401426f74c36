// What every script a window test runs in the program's page starts with
// (tests/window/harness.h): the test's own lines follow, in one async
// function's body, and each uses the helpers it needs.
/* eslint-disable no-unused-vars */
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (sel) => document.querySelector(sel);
const $$ = (sel) => [...document.querySelectorAll(sel)];
const shown = (el) => Boolean(el) && !el.hidden;
// An element's text with the icons that stand for marks (✔ …) read back.
const { shownText } = await import('/lib/glyphs.js');
const message = (sel) => (shown($(sel)) ? shownText($(`${sel} .banner-text`)) : '');
const banner = () => message('#banner');
// The notice line as the user saw it in this step: its text while shown,
// and once the page's own timer has hidden it, the text it faded with (a
// loaded page may pass those seconds before the step reads it). A notice
// closed or cleared sooner, or shown before this step, reads as gone.
const { notice: noticeLine, NOTICE_MS } = await import('/lib/call.js');
const stepStart = performance.now();
const shownNotices = (window.orvelNoticeLog ??= (() => {
  const log = { text: '', shownAt: 0, faded: '' };
  let wasShown = !noticeLine.hidden;
  const take = (records) => {
    if (!records.length) return;
    const now = performance.now();
    const isShown = !noticeLine.hidden;
    const refilled = records.some((r) => r.type === 'childList' && r.target === noticeLine);
    if (refilled || (isShown && !wasShown)) {
      log.text = shownText(noticeLine.querySelector('.banner-text'));
      log.shownAt = now;
      log.faded = '';
    }
    if (!isShown && (wasShown || refilled)) log.faded = now - log.shownAt >= NOTICE_MS - 50 ? log.text : '';
    wasShown = isShown;
  };
  const watch = new MutationObserver(take);
  watch.observe(noticeLine, { attributes: true, childList: true, subtree: true, characterData: true });
  // What changed since the observer last heard, taken in at once.
  log.catchUp = () => take(watch.takeRecords());
  return log;
})());
const toast = () => {
  shownNotices.catchUp();
  return message('#toast') || (shownNotices.faded && shownNotices.shownAt >= stepStart ? shownNotices.faded : '');
};
// The last text the notice line showed from now until last() is asked: a
// notice hides itself after a few seconds, which a loaded page may pass
// before it reads it.
const noticesFrom = () => {
  const seen = [];
  const watch = new MutationObserver(() => {
    const t = toast();
    if (t && seen.at(-1) !== t) seen.push(t);
  });
  watch.observe($('#toast'), { attributes: true, childList: true, subtree: true, characterData: true });
  return { last: () => (watch.disconnect(), seen.at(-1) ?? toast()) };
};
const waitFor = async (test, what) => {
  for (let i = 0; i < 1200; i++) {
    const v = await test();
    if (v) return v;
    await sleep(50);
  }
  throw new Error('timed out waiting for ' + what + '; banner: ' + banner());
};
const fill = (form, values) => {
  for (const [name, value] of Object.entries(values)) form.elements[name].value = value;
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
// Each frame the page draws from now until DONE() says the screen is
// whole, at the frame's own time (that of its animations), goes into
// window.__frames as { t (ms from now), fresh (the screen before has gone:
// the frame shows the next one), sign (the loading sign's opacity), rows:
// ROWS() }, and window.__signPut tells when the screen was first marked
// loading.
const watchFrames = (rows, done) => {
  const start = performance.now();
  const before = $('#screen > .screen-root');
  const drawn = (window.__frames = []);
  window.__signPut = null;
  const put = new MutationObserver(() => {
    if (window.__signPut === null && $('#screen > .loading')) window.__signPut = performance.now() - start;
  });
  put.observe($('#screen'), { childList: true });
  const tick = (frame) => {
    const sign = $('#screen > .loading');
    const fresh = $('#screen > .screen-root') !== before;
    drawn.push({ t: frame - start, fresh, sign: sign ? Number(getComputedStyle(sign).opacity) : 0, rows: rows() });
    if (done()) return put.disconnect();
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};
// A click on the project's tab TITLE, brought into sight first (as the user
// scrolls the tabs to it), whose screen a window test watches as it loads:
// its frames from the click on (watchFrames). The answer (a JSON text) gives
// the click's moment (clickedAt, ms since the epoch), the moment the sign
// must show by (after) and where to read the window, each box [left, top,
// width, height] of the viewport: the tab, the sign in the middle, and the
// rows' ids and names at the start (right) side.
const clickTabAndWatch = async (title, rows, done) => {
  const { BUSY_AFTER_MS } = await import('/lib/call.js');
  const tab = $$('.tabs .tab').find((t) => t.textContent === title);
  tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  await frames();
  const main = $('.main').getBoundingClientRect();
  const head = $('#project-head').getBoundingClientRect();
  const r = tab.getBoundingClientRect();
  const x = main.left + main.width / 2;
  const y = main.top + main.height * 0.45;
  const box = (...b) => b.map(Math.round);
  watchFrames(rows, done);
  const clickedAt = Date.now();
  tab.click();
  return JSON.stringify({
    tab: box(r.left, r.top, r.width, r.height),
    sign: box(x - 80, y - 22, 160, 44),
    rows: box(main.left + main.width * 0.6, head.bottom + 200, main.width * 0.38, 120),
    clickedAt,
    after: BUSY_AFTER_MS,
  });
};
// The page's commands the program has not answered yet, counted from the
// first script of the tests in this page on: the page sends every command
// through the window's message handler, whose sending is watched here.
const callsInFlight = (window.orvelCallsInFlight ??= (() => {
  const count = { n: 0 };
  const handler = window.webkit?.messageHandlers?.orvel;
  if (!handler) return count;
  const proto = Object.getPrototypeOf(handler);
  const post = proto.postMessage;
  proto.postMessage = function (message) {
    const sent = post.call(this, message);
    if (typeof message?.cmd === 'string' && typeof sent?.then === 'function') {
      count.n++;
      const answered = () => count.n--;
      sent.then(answered, answered);
    }
    return sent;
  };
  return count;
})());
// Whether something on the screen is still at work: a form sending, a
// long table still taking its rows.
const screenBusy = () => Boolean($('#screen[aria-busy], #screen [aria-busy]'));
// Once the program has answered every command the page sent and the page
// has drawn what the answers brought: none in flight and nothing on the
// screen at work, two frames, and still so (an answer may send the next
// command).
const settled = async () => {
  const calm = () => !callsInFlight.n && !screenBusy();
  for (const end = performance.now() + 60000; performance.now() < end; await sleep(50)) {
    if (!calm()) continue;
    await frames();
    if (calm()) return;
  }
  throw new Error("timed out waiting for the page's commands to be answered; banner: " + banner());
};
// The screen of ROUTE once it has drawn something of its own (the header
// kept from the tab before stands there until then).
const screenOf = (route) => waitFor(() => $(`.screen-root[data-route="${route}"] > :not(.kept-head)`), route);
// Waits for the schedule to be drawn again after a change.
const changed = async (act) => {
  const before = Number($('#schedule').dataset.version);
  await act();
  await waitFor(() => Number($('#schedule')?.dataset.version) > before || banner(), 'the schedule to redraw');
  if (banner()) throw new Error(banner());
};
const summary = () => $('#sched-summary')?.textContent ?? '';
// Where the first TEXT under ROOT stands on the screen (the first box it
// draws, on its first line), or null.
const textBox = (root, text) => {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.data.indexOf(text);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(n, at);
    range.setEnd(n, at + text.length);
    return [...range.getClientRects()].find((r) => r.width > 0) ?? null;
  }
  return null;
};
// Shown selects whose chosen option does not show whole (or at all): the
// option's text measured in the select's font against the room inside it.
const cutSelects = () => {
  const ctx = document.createElement('canvas').getContext('2d');
  const out = [];
  for (const s of $$('select')) {
    if (!s.getClientRects().length || s.closest('[hidden]')) continue;
    const o = s.selectedOptions[0];
    const name = s.name || s.id;
    if (!o) {
      if (s.options.length) out.push(`${name}: nothing shown`);
      continue;
    }
    const cs = getComputedStyle(s);
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const room = s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 18;
    const need = ctx.measureText(o.textContent).width;
    if (need > room + 1) out.push(`${name}: «${o.textContent}» needs ${Math.round(need)}px, has ${Math.round(room)}px`);
  }
  return out;
};
// Gives the drawing's layer NAME the role VALUE on the drawings screen.
const setRole = (name, value) => {
  const sel = $$('.dxf-layer-row')
    .find((r) => r.dataset.name === name)
    .querySelector('select');
  sel.value = value;
  sel.dispatchEvent(new Event('change'));
};
// Makes the project CODE named NAME of the 14th villa model, begun on the
// day START; its id.
const makeProject = async (code, name, start) => {
  const shell = await import('/shell.js');
  const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
  const input = { code, name, client: null, model_idx: 13, start, target: null, footing: null };
  return (await shell.invoke('create_project', { input: { ...input, start_phase: null, end_phase: null, plot } }))
    .project_id;
};
const signInFirstAdmin = async () => {
  const admin = await waitFor(() => $('#admin-form'), 'the first-administrator form');
  fill(admin, { username: 'admin', displayName: 'مدير المكتب', password: 'password1' });
  admin.requestSubmit();
  await waitFor(() => $('#projects'), 'the project list');
};
// The question a way out asked (its text), answered «رجوع»; '' when it
// asked none and GONE() came true instead.
const answerBack = async (gone) => {
  const q = await waitFor(() => $('#confirm-dialog[open]') || (gone() && 'gone'), 'a question');
  if (q === 'gone') return '';
  const text = q.querySelector('p').textContent;
  $('#confirm-back').click();
  await waitFor(() => !$('#confirm-dialog'), 'the question answered');
  return text;
};
// The question asked answered yes.
const answerYes = async () => {
  (await waitFor(() => $('#confirm-dialog[open] #confirm-yes'), 'a question')).click();
  await waitFor(() => !$('#confirm-dialog'), 'the question answered');
};
// Where a real click on EL goes: its middle, in the page's viewport.
const middleOf = (el) => {
  el.scrollIntoView({ block: 'nearest' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
};
// FIELD given the keyboard with its text chosen, so that the keys typed
// next stand in its place.
const focusAll = (field) => {
  field.focus();
  field.select();
  return document.activeElement === field;
};
// Where a real click opens the activity panel of the open schedule's fourth
// critical row, whose id is kept as window.__act; and that panel once drawn.
const criticalRowAt = async () => {
  const row = await waitFor(() => $$('.sched-row.critical')[3], 'a critical row');
  await frames();
  window.__act = row.dataset.act;
  return middleOf(row);
};
const panelOpened = async () => {
  await waitFor(() => $(`#activity-panel[data-act="${window.__act}"] #act-dur`), 'the activity panel');
  await frames();
};
// The activity panel's «تطبيق».
const panelApply = () => $$('#duration-form button').find((b) => b.textContent === 'تطبيق');
// From each frame drawn from now on: where the activity panel's ✕, «المدة»
// and «تطبيق» stand, kept in the set window.__controls (a frame with a
// button at work, wider by its spinner, is left out); EACH() runs in each.
const watchPanelControls = (each = () => {}) => {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round);
  };
  window.__controls = new Set();
  const frame = () => {
    each();
    if (panelApply() && !$('#activity-panel .working'))
      window.__controls.add(JSON.stringify([box($('#close-panel')), box($('#act-dur')), box(panelApply())]));
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};
