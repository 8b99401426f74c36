// How backup copies are named and shown: the time stamp the program puts
// into a copy's file name, and a copy's kind, size and time as the list
// shows them.

export const KIND_NAMES = { auto: 'تلقائية', manual: 'يدوية', before_restore: 'قبل الاسترجاع' };

const two = (n) => String(n).padStart(2, '0');

// The local date and time as the program takes it in file names: 2025-03-01_0930.
export function stampOf(now = new Date()) {
  const d = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `${d}_${two(now.getHours())}${two(now.getMinutes())}`;
}

export function sizeText(bytes) {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} ميجا`;
  return `${Math.max(1, Math.round(bytes / 1024))} كيلو`;
}

// Seconds since 1970 as local day/month/year hours:minutes.
export { epochTime as timeText } from '../../lib/clock.js';

// The file name of a path, with either separator.
export const baseName = (path) => String(path).split(/[\\/]/).pop();
