// The change notice: while someone is signed in the page asks every 4
// seconds for the shared change revision (on a linked computer the main
// device answers) and, when another page changed data (the same user's on
// another computer too), offers to read the screen's data again. A screen
// that opens reads the revision first: the changes it counts are on that
// screen, so the bar never tells of them. When the revision moved in a way
// this page did not make, the page hears "orvel:changed-elsewhere": the undo
// and redo buttons read their steps again, since a step of the same user
// elsewhere, a phone's update or a main device started again changes them.
import { pageWrites, quiet } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { withGlyphs } from '../../lib/glyphs.js';
import { style } from './link.js';
import { catchUp, newWatch, takeRevision, takeScreenRevision, ticket } from '../../lib/revision.js';
import { linked, session } from '../../lib/session.js';
import { mayRedraw, refresh } from '../../router.js';

const POLL_MS = 4000;
// How long a screen waits for the revision before it reads its data.
const MARK_MS = 1000;

const text = h('span', { class: 'change-text', id: 'change-text' });
export const changeBar = h(
  'div',
  { class: 'change-bar', id: 'change-bar', role: 'status', hidden: true },
  text,
  h('button', { class: 'btn', type: 'button', id: 'change-refresh', onclick: takeIn }, 'تحديث'),
);

let watch = null;
let timer = 0;

// Starts the poll afresh for the signed-in user.
export function startChangeNotice() {
  stopChangeNotice();
  style();
  const mine = newWatch();
  watch = mine;
  const poll = async () => {
    const sent = ticket(pageWrites);
    const answer = await quiet('sync_rev');
    if (watch !== mine) return;
    const user = session.user?.id;
    const taken = answer && takeRevision(mine, answer, { linked: linked(), sent, writes: pageWrites, user });
    if (taken?.bar) {
      fill(text, withGlyphs(taken.bar));
      changeBar.hidden = false;
    }
    if (taken?.moved) window.dispatchEvent(new Event('orvel:changed-elsewhere'));
    timer = setTimeout(poll, POLL_MS);
  };
  poll();
}

// Called as a screen opens, before it reads its data (the router waits for
// this): the revision counted now is what the screen will show. An answer
// that comes after MARK_MS is not used, since the screen may have read its
// data before the revision was read.
export async function markScreen() {
  const mine = watch;
  if (!mine) return;
  let late = 0;
  const sent = ticket(pageWrites);
  const answer = await Promise.race([
    quiet('sync_rev'),
    new Promise((resolve) => {
      late = setTimeout(resolve, MARK_MS);
    }),
  ]);
  clearTimeout(late);
  if (watch !== mine || !answer) return;
  if (takeScreenRevision(mine, answer, { sent, writes: pageWrites })) changeBar.hidden = true;
}

export function stopChangeNotice() {
  clearTimeout(timer);
  watch = null;
  changeBar.hidden = true;
}

// The screen is read and drawn again; what is typed in it is asked about
// first, and kept with the bar when the user keeps it.
async function takeIn() {
  if (!(await mayRedraw())) return;
  if (watch) catchUp(watch);
  changeBar.hidden = true;
  refresh();
}
