// The change notice: while someone is signed in the page asks every 4
// seconds for the shared change revision (on a linked computer the main
// device answers) and, when somebody else changed data, offers to read the
// screen's data again.
import { quiet } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { withGlyphs } from '../../lib/glyphs.js';
import { style } from './link.js';
import { catchUp, takeRevision } from '../../lib/revision.js';
import { linked, session } from '../../lib/session.js';
import { refresh } from '../../router.js';

const POLL_MS = 4000;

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
  const mine = { base: null, latest: null };
  watch = mine;
  const poll = async () => {
    const answer = await quiet('sync_rev');
    if (watch !== mine) return;
    if (answer) {
      const shown = takeRevision(mine, answer, { linked: linked(), userId: session.user?.id });
      if (shown) {
        fill(text, withGlyphs(shown));
        changeBar.hidden = false;
      }
    }
    timer = setTimeout(poll, POLL_MS);
  };
  poll();
}

export function stopChangeNotice() {
  clearTimeout(timer);
  watch = null;
  changeBar.hidden = true;
}

function takeIn() {
  if (watch) catchUp(watch);
  changeBar.hidden = true;
  refresh();
}
