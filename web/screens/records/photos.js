// Photos chosen in the page are shrunk here before they are sent: drawn on
// a canvas no larger than MAX_SIDE on their longer side and written as
// JPEG. The page reads files as data: addresses (the only images its
// policy admits besides its own). A photo shown small opens large on a
// click, in a dialog of its own.
import { h, loadStyle } from '../../lib/dom.js';
import { openDialog } from '../../lib/ui.js';

export const MAX_SIDE = 1280;
export const QUALITY = 0.82;

export function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(`تعذّرت قراءة الملف ${file.name}`));
    reader.readAsDataURL(file);
  });
}

export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('الملف ليس صورة يمكن عرضها'));
    img.src = src;
  });
}

// The size an image of W × H is drawn at: at most MAX on its longer side.
export function fitted(w, h, max = MAX_SIDE) {
  const scale = Math.min(1, max / Math.max(w, h, 1));
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

// A picture file as a JPEG data: address, shrunk.
export async function shrinkPhoto(file, max = MAX_SIDE) {
  const img = await loadImage(await readAsDataUrl(file));
  const size = fitted(img.naturalWidth, img.naturalHeight, max);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d');
  // JPEG has no transparency: a transparent picture gets a white ground.
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, size.width, size.height);
  ctx.drawImage(img, 0, 0, size.width, size.height);
  return canvas.toDataURL('image/jpeg', QUALITY);
}

// A file input for pictures; ONFILES receives the chosen files.
export function pictureInput(onFiles, { multiple = true, id } = {}) {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.multiple = multiple;
  input.hidden = true;
  if (id) input.id = id;
  input.addEventListener('change', () => {
    const files = [...input.files];
    input.value = '';
    if (files.length) onFiles(files);
  });
  return input;
}

// The photo at SRC shown large, under TITLE.
export async function showPhoto(title, src, name) {
  await loadStyle(new URL('./records.css', import.meta.url));
  return openDialog(title, h('img', { src, alt: name, class: 'photo-large' }), { id: 'photo-dialog', wide: true });
}
