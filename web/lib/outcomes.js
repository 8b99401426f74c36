// The page's writes whose reply was lost on the way to the main device and
// whose outcome is not known yet. The linked program keeps each such write
// until the main device has answered for it, then tells the page, by the
// event "write-outcomes", what became of it: [{ cmd, args, outcome, ok?,
// err? }], OUTCOME one of "landed" (ok: its reply, when one was kept),
// "refused" (err), "not_run" and "unknown" (the record can no longer say).
// A write is known by its command and its arguments: the same write sent
// again goes under the same id, so one outcome answers every send of it.
// No imports: the page's tests run this under Node.

// Whether A and B are the same arguments: the same members at any depth,
// whatever their order, numbers compared as numbers; a member whose value
// is undefined is no member (it never reaches the program).
export function sameArgs(a, b) {
  if (typeof a === 'number' || typeof b === 'number') return typeof a === typeof b && Number(a) === Number(b);
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return a === b;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((x, i) => sameArgs(x, b[i]));
  const keys = (o) => Object.keys(o).filter((k) => o[k] !== undefined);
  const ka = keys(a);
  const kb = keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && sameArgs(a[k], b[k]));
}

// How many writes this page settled lately are remembered: a write sent
// again is told by the main device too, after its own answer came.
const REMEMBERED = 16;

// The record of one page's writes waiting for their outcome:
//   wait(cmd, args, end)  a send's reply was lost: a promise of what is told
//                of it; END(told) runs first, once, as it settles;
//   resend(cmd, args)     the same write is sent again: the sends of it
//                that wait are answered by that send, and settle as
//                { outcome: 'resent' }, nothing to tell, whatever is told
//                of the write meanwhile. Returns { answered, failed }: the
//                send again got an answer of the main device for the write
//                (they settle so now), or none (they wait on);
//   take(told)            one item of "write-outcomes": 'settled' when it
//                settles a send; 'seen' when it only tells again of a write
//                settled lately (a send again is told of too); else
//                'earlier': a write of a page before this one;
//   has(cmd)              whether a send of CMD waits.
export function newOutcomes() {
  const waits = [];
  const lately = [];
  const matches = (cmd, args) => (w) => w.cmd === cmd && sameArgs(w.args, args);
  const settle = (w, told) => {
    const at = waits.indexOf(w);
    if (at < 0) return;
    waits.splice(at, 1);
    lately.push({ cmd: w.cmd, args: w.args });
    if (lately.length > REMEMBERED) lately.shift();
    w.end(told);
    w.resolve(told);
  };
  const quietly = (w) => settle(w, { cmd: w.cmd, args: w.args, outcome: 'resent' });
  return {
    wait(cmd, args, end = () => {}) {
      const plain = JSON.parse(JSON.stringify(args ?? {}));
      return new Promise((resolve) => waits.push({ cmd, args: plain, end, resolve, resends: 0 }));
    },
    resend(cmd, args) {
      const sends = waits.filter(matches(cmd, args));
      for (const w of sends) w.resends += 1;
      return {
        answered: () => sends.forEach(quietly),
        failed: () => sends.forEach((w) => (w.resends -= 1)),
      };
    },
    take(told) {
      const sends = waits.filter(matches(told.cmd, told.args));
      if (sends.length) {
        for (const w of sends) (w.resends > 0 ? quietly : (x) => settle(x, told))(w);
        return 'settled';
      }
      const at = lately.findIndex(matches(told.cmd, told.args));
      if (at < 0) return 'earlier';
      lately.splice(at, 1);
      return 'seen';
    },
    has: (cmd) => waits.some((w) => w.cmd === cmd),
  };
}
