// The page's client of the window shell: commands, events and the window.
//
// invoke(cmd, args) resolves with the command's result, or rejects with a
// CommandError whose message is the backend's error text, unchanged. With
// KEEP (what the answer means to the page, by command name), an answer that
// comes after this page has gone (loaded again) is kept for the next page,
// which hears it as the event "late-answers" once it asks (takeLateAnswers);
// each such call has an id, and a page asks which of those of the pages
// before it are still running (onTheirWay).
// listen(name, handler) receives the shell's events by name; it returns a
// function that stops listening.

export class CommandError extends Error {
  constructor(text, command) {
    super(text);
    this.name = 'CommandError';
    this.command = command;
  }
}

const handlers = () => window.webkit && window.webkit.messageHandlers;

export async function invoke(cmd, args = {}, keep = undefined) {
  const h = handlers();
  if (!h || !h.orvel) throw new CommandError('no window shell', cmd);
  const message = { cmd, args: JSON.stringify(args ?? {}) };
  if (keep) message.keep = keep;
  const answer = await h.orvel.postMessage(message);
  if (answer && typeof answer.err === 'string') throw new CommandError(answer.err, cmd);
  return JSON.parse(answer.ok);
}

// Whether an error says that the program has no command of that name.
export function isMissingCommand(error, cmd) {
  return error instanceof CommandError && error.message === `Command ${cmd} not found`;
}

const listeners = new Map();

// The shell calls this for every event it sends; how many listeners heard it.
window.__orvel_event = (name, payload) => {
  const heard = [...(listeners.get(name) ?? [])];
  for (const fn of heard) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
  return heard.length;
};

export function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name).delete(handler);
}

function windowOp(op) {
  const h = handlers();
  if (h && h.orvelWindow) h.orvelWindow.postMessage(op);
}

// The ids of the calls that pages before this one sent with KEEP and that
// are still running: their answers come as late answers with those ids.
export async function onTheirWay() {
  const h = handlers();
  if (!h || !h.orvel) return [];
  const answer = await h.orvel.postMessage({ onTheirWay: true });
  return answer && typeof answer.ok === 'string' ? JSON.parse(answer.ok) : [];
}

// The page is up: the answers kept for it (their own page had gone before
// they came) come now as the event "late-answers", and later ones as they come.
export const takeLateAnswers = () => windowOp('late-answers');

export const appWindow = {
  minimize: () => windowOp('minimize'),
  toggleMaximize: () => windowOp('toggle-maximize'),
  close: () => windowOp('close'),
  startDragging: () => windowOp('start-drag'),
};
