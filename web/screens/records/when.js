// A time the program wrote ("2026-12-14 12:53:02", local) as the office
// reads it: 14/12/2026 12:53. Any other text is shown as it is.
export function timeOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/.exec(String(text ?? ''));
  return m ? `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}` : String(text ?? '');
}
