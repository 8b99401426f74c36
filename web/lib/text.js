// Small text helpers with no page behind them, so that page logic using
// them can be tested on its own.

// Trimmed text of a form value; null when empty.
export const textOrNull = (v) => {
  const t = String(v ?? '').trim();
  return t === '' ? null : t;
};
