// The computer's local time as the take-off file records it, to the minute:
// 2025-03-01T14:05:00.
export function localStamp(now = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  const day = `${String(now.getFullYear()).padStart(4, '0')}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `${day}T${two(now.getHours())}:${two(now.getMinutes())}:00`;
}
