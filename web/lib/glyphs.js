// The marks some of the program's texts carry («✔ حُفظ …», «📱 الموبايل»)
// drawn with the page's own icons: where no emoji font is installed those
// characters draw as empty boxes. Each icon keeps its character's code
// point in data-glyph, so the text can be read back whole.
import { icon } from './icons.js';

const GLYPHS = new Map([
  ['\u2714', 'check'], // ✔
  ['\u2713', 'check'], // ✓
  ['\u2705', 'check'], // ✅
  ['\u2716', 'close'], // ✖
  ['\u2717', 'close'], // ✗
  ['\u26a0', 'warning'], // ⚠
  ['\u{1f4f1}', 'phone'], // 📱
  ['\u{1f4f7}', 'camera'], // 📷
  ['\u{1f4e5}', 'download'], // 📥
  ['\u{1f504}', 'calc'], // 🔄
  ['\u{1f5bc}', 'image'], // 🖼
]);
const MARK = new RegExp(`(${[...GLYPHS.keys()].join('|')})\uFE0F?`, 'u');

// TEXT as a list of strings and icons, for h() or fill(); TEXT itself when
// it carries none of the marks.
export function withGlyphs(text) {
  const s = String(text ?? '');
  if (!MARK.test(s)) return s;
  const out = [];
  let rest = s;
  for (let m = MARK.exec(rest); m; m = MARK.exec(rest)) {
    if (m.index) out.push(rest.slice(0, m.index));
    const mark = icon(GLYPHS.get(m[1]));
    mark.classList.add('glyph');
    mark.dataset.glyph = m[1].codePointAt(0).toString(16);
    out.push(mark);
    rest = rest.slice(m.index + m[0].length);
  }
  if (rest) out.push(rest);
  return out;
}

// The text of an element with its marks as characters again.
export function shownText(element) {
  let text = '';
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) text += child.data;
      else if (child.dataset?.glyph) text += String.fromCodePoint(parseInt(child.dataset.glyph, 16));
      else walk(child);
    }
  };
  walk(element);
  return text;
}
