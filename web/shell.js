// The page's client of the window shell: commands, events and the window.
//
// invoke(cmd, args) resolves with the command's result, or rejects with a
// CommandError whose message is the backend's error text, unchanged.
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

export async function invoke(cmd, args = {}) {
  const h = handlers();
  if (!h || !h.orvel) throw new CommandError('no window shell', cmd);
  const answer = await h.orvel.postMessage({ cmd, args: JSON.stringify(args ?? {}) });
  if (answer && typeof answer.err === 'string') throw new CommandError(answer.err, cmd);
  return JSON.parse(answer.ok);
}

// Whether an error says that the program has no command of that name.
export function isMissingCommand(error, cmd) {
  return error instanceof CommandError && error.message === `Command ${cmd} not found`;
}

const listeners = new Map();

// The shell calls this for every event it sends.
window.__orvel_event = (name, payload) => {
  for (const fn of [...(listeners.get(name) ?? [])]) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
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

export const appWindow = {
  minimize: () => windowOp('minimize'),
  toggleMaximize: () => windowOp('toggle-maximize'),
  close: () => windowOp('close'),
  startDragging: () => windowOp('start-drag'),
};
