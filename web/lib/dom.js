// Building the page's elements. Text always goes in as text nodes: names,
// codes and error texts from the program are never read as markup.
//
//   h('button', { class: 'primary', onclick: save, disabled: busy }, 'حفظ')
//
// Attributes: "class", "style" (a text or an object of properties), "on…"
// (an event handler), "value", "checked", "selected", "disabled" and
// "hidden" (set as properties, after the children, so a select's value
// finds its options), anything else as an attribute; false, null and
// undefined leave an attribute out, true sets it empty. Children: texts and
// numbers become text nodes, arrays are flattened, null and false are skipped.
// A code, path, date or other left-to-right run inside a text goes into a
// <bdi dir="ltr"> of its own (lib/bidi.js), so that an Arabic sentence
// never reorders it; an element that sets its own direction, a <bdi>, an
// option, a text area and SVG keep their texts whole.
import { ltrRuns } from './bidi.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const PROPERTIES = new Set(['value', 'checked', 'selected', 'disabled', 'hidden']);

function build(node, attrs, children) {
  const later = [];
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (PROPERTIES.has(key)) later.push([key, value]);
    else if (key === 'style' && value && typeof value === 'object') Object.assign(node.style, value);
    else if (value === true) node.setAttribute(key, '');
    else if (value !== false && value != null) node.setAttribute(key, String(value));
  }
  append(node, children);
  for (const [key, value] of later) if (value != null) node[key] = value;
  return node;
}

// Appends children to a node by the rules above.
export function append(node, children) {
  for (const child of children) {
    if (child == null || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else if (child instanceof Node) node.append(child);
    else appendText(node, String(child));
  }
  return node;
}

const WHOLE = new Set(['BDI', 'OPTION', 'TEXTAREA', 'STYLE', 'SCRIPT', 'TITLE']);

function appendText(node, text) {
  const pieces =
    node.namespaceURI === SVG_NS || WHOLE.has(node.tagName) || node.hasAttribute('dir') ? null : ltrRuns(text);
  if (!pieces) {
    node.append(document.createTextNode(text));
    return;
  }
  for (const p of pieces) {
    if (!p.ltr) node.append(document.createTextNode(p.text));
    else {
      const run = document.createElement('bdi');
      run.setAttribute('dir', 'ltr');
      // A code or a date ("V-101", "01/03/2025") is one word: it never breaks
      // at its hyphen or slash (app.css).
      if (!/\s/.test(p.text)) run.className = 'word';
      run.append(document.createTextNode(p.text));
      node.append(run);
    }
  }
}

export function h(tag, attrs, ...children) {
  return build(document.createElement(tag), attrs, children);
}

export function svg(tag, attrs, ...children) {
  return build(document.createElementNS(SVG_NS, tag), attrs, children);
}

// Replaces a node's children.
export function fill(node, ...children) {
  node.replaceChildren();
  return append(node, children);
}

// Loads a style sheet once; resolves when it applies. HREF may be relative
// to the calling module: loadStyle(new URL('./gantt.css', import.meta.url)).
const styles = new Map();
export function loadStyle(href) {
  const url = new URL(href, document.baseURI).pathname;
  if (!styles.has(url)) {
    styles.set(
      url,
      new Promise((resolve) => {
        const link = h('link', { rel: 'stylesheet', href: url, onload: resolve, onerror: resolve });
        document.head.append(link);
      }),
    );
  }
  return styles.get(url);
}
