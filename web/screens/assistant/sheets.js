// Drawing sheets for the assistant: a PDF's pages drawn as JPEG images with
// pdf.js (loaded from the page's own origin, its worker too, only when a PDF
// is first attached), an image taken as it is. The service reads images, not
// PDF files.

const PDFJS = '/vendor/pdfjs/build/pdf.min.mjs';
const WORKER = '/vendor/pdfjs/build/pdf.worker.min.mjs';
const WASM = '/vendor/pdfjs/wasm/';
// The longest side of a page image; the service scales larger ones down.
const LONG_SIDE = 1568;
// Pages of one PDF sent at most.
export const MAX_PAGES = 20;

let pdfjs = null;
async function loadPdfjs() {
  if (!pdfjs) {
    pdfjs = await import(PDFJS);
    pdfjs.GlobalWorkerOptions.workerSrc = WORKER;
  }
  return pdfjs;
}

function bytesOf(b64) {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const base64Of = (dataUrl) => dataUrl.slice(dataUrl.indexOf(',') + 1);

async function pdfImages(file) {
  const lib = await loadPdfjs();
  const task = lib.getDocument({ data: bytesOf(file.b64), wasmUrl: WASM });
  try {
    const doc = await task.promise;
    const images = [];
    const count = Math.min(doc.numPages, MAX_PAGES);
    for (let n = 1; n <= count; n++) {
      const page = await doc.getPage(n);
      const plain = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: LONG_SIDE / Math.max(plain.width, plain.height) });
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(viewport.width);
      canvas.height = Math.round(viewport.height);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      await page.render({ canvasContext: ctx, canvas, viewport }).promise;
      images.push({
        media_type: 'image/jpeg',
        data: base64Of(canvas.toDataURL('image/jpeg', 0.85)),
        label: `${file.name} — ص ${n}`,
      });
      page.cleanup();
    }
    return { images, pages: doc.numPages };
  } finally {
    await task.destroy();
  }
}

// A WEBP image is sent as PNG: the service's requests name JPEG or PNG.
async function asPng(file) {
  const img = new Image();
  img.src = `data:${file.mime};base64,${file.b64}`;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  canvas.getContext('2d').drawImage(img, 0, 0);
  return base64Of(canvas.toDataURL('image/png'));
}

// The images of a drawings_open result: { images: [{ media_type, data,
// label }], pages } (pages: the PDF's page count, 1 for an image).
export async function sheetImages(file) {
  if (file.mime === 'application/pdf') return pdfImages(file);
  if (file.mime === 'image/webp') {
    return { images: [{ media_type: 'image/png', data: await asPng(file), label: file.name }], pages: 1 };
  }
  return { images: [{ media_type: file.mime, data: file.b64, label: file.name }], pages: 1 };
}
