// What the roads of the phone page's driver (phone_page_run.js) share: the
// texts they wait for, and the steps they take in the page.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const CONNECTED = 'متصل بأورفل ✓';

// How the site server begins the reason of photos it had no room for.
export const DISK_LOW = 'المساحة الفاضية على جهاز أورفل قربت تخلص';

export const OFFLINE = 'من غير اتصال — التحديثات بتتحفظ على الموبايل';

// How the site server begins the reason of a photo over its size bound.
export const NEVER_TAKEN = 'صورة أكبر من';

// How it begins the reason of a file that is no JPEG.
export const NOT_JPEG = 'ملف وصل مش صورة JPEG';

// How it begins the refusal of an update that holds nothing to store.
export const NOTHING = 'التحديث ده مافيهوش حاجة تتسجل';

// How it begins the reason of a photo it cannot read.
export const UNREADABLE = 'صورة وصلت بايظة';

export const PCT_RANGE = 'النسبة لازم تبقى من 0% لـ 100%';

export function check(ok, what) {
  if (!ok) throw new Error(what);
}

export async function waitText(page, selector, text, timeout = 30000) {
  try {
    await page.waitForFunction(
      (s, t) => document.querySelector(s)?.textContent.includes(t),
      { timeout, polling: 100 },
      selector,
      text,
    );
  } catch (e) {
    const shown = await page.evaluate((s) => document.querySelector(s)?.textContent, selector);
    throw new Error(`${selector} never read «${text}»; it reads «${shown}»: ${e.message}`);
  }
}

// Resolves once DONE() is true, asked every 20 ms; rejects, naming WHAT,
// when it is not within TIMEOUT.
export async function waitFor(done, what, timeout = 30000) {
  const end = Date.now() + timeout;
  while (!done()) {
    if (Date.now() > end) throw new Error(`never came: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A small JPEG made by the browser itself, of colour COLOUR, as a data URL.
export function jpegData(page, colour) {
  return page.evaluate((fillStyle) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = fillStyle;
    g.fillRect(0, 0, 64, 48);
    return c.toDataURL('image/jpeg', 0.9);
  }, colour);
}

// The same JPEG written as the file NAME.
export async function jpegFile(page, colour = '#c84', name = 'photo') {
  const data = await jpegData(page, colour);
  const file = path.join(os.tmpdir(), `orvel-${name}-${process.pid}.jpg`);
  fs.writeFileSync(file, Buffer.from(data.split(',')[1], 'base64'));
  return file;
}

// Saves an update of activity ACT, PCT percent done, with COUNT photos of
// colours of their own.
export async function saveWithPhoto(page, act, pct, count = 1) {
  await page.click(`.row[data-act="${act}"]`);
  await page.waitForSelector('#sheet');
  await page.click(`#sheet button[data-pct="${pct}"]`);
  const colours = ['#c84', '#48c', '#8c4'];
  const photos = [];
  for (let i = 0; i < count; i++) photos.push(await jpegFile(page, colours[i % colours.length], `photo-${i}`));
  await (await page.$('#act-photos')).uploadFile(...photos);
  await page.waitForFunction((n) => document.querySelectorAll('#sheet .thumbs img').length === n, {}, count);
  for (const photo of photos) fs.rmSync(photo, { force: true });
  await page.click('#act-save');
}

// Opens the page from the pairing LINK and waits for its list.
export async function openPaired(browser, link) {
  const page = await browser.newPage();
  await page.setViewport({ width: 412, height: 860 });
  await page.goto(link, { waitUntil: 'load' });
  await waitText(page, '#status', CONNECTED);
  await page.waitForSelector('#tabs button[data-tab="all"]');
  await page.click('#tabs button[data-tab="all"]');
  await page.waitForSelector('.row[data-act]');
  return page;
}

// The records of the phone's queue, as IndexedDB keeps them.
export function queued(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const req = indexedDB.open('orvel', 1);
        req.onsuccess = () => {
          const all = req.result.transaction('queue').objectStore('queue').getAll();
          all.onsuccess = () => resolve(all.result);
          all.onerror = () => reject(all.error);
        };
        req.onerror = () => reject(req.error);
      }),
  );
}

// Waits until the send under way has ended.
export async function sendEnded(page) {
  await page.waitForFunction(() => !document.getElementById('sync').disabled, { timeout: 30000, polling: 50 });
}

// Counts the replies to /api/updates that PAGE has had.
export function countReplies(page) {
  const count = { n: 0 };
  page.on('response', (r) => {
    if (r.url().endsWith('/api/updates')) count.n++;
  });
  return count;
}

// Puts RECORDS into the page's queue as a page of another make would have
// queued them, and has the page send them by itself (as when the network
// returns). Resolves once the send has ended.
export async function sendQueued(page, records) {
  const replies = countReplies(page);
  await page.evaluate(
    (list) =>
      new Promise((resolve, reject) => {
        const req = indexedDB.open('orvel', 1);
        req.onsuccess = () => {
          const tx = req.result.transaction('queue', 'readwrite');
          for (const r of list) tx.objectStore('queue').put(r);
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(tx.error);
        };
        req.onerror = () => reject(req.error);
      }),
    records,
  );
  // Started twice at once, as the page's timer and the network coming back
  // may start it: one send, told whole.
  await page.evaluate(() => {
    window.dispatchEvent(new Event('online'));
    window.dispatchEvent(new Event('online'));
  });
  await waitFor(() => replies.n >= 1, 'the records sent');
  await sendEnded(page);
}

// The notice as it is on screen: its first line (and the mark it begins
// with, drawn as an icon), the reasons listed under it (the text, width and
// lines of each, and where its text begins and ends), its width and its
// inner width, and the screen's width.
export function notice(page) {
  return page.$eval('#toast', (t) => {
    const items = [...t.querySelectorAll('li')].map((li) => {
      const range = document.createRange();
      range.selectNodeContents(li);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      return {
        text: li.textContent,
        width: li.getBoundingClientRect().width,
        lines: new Set(rects.map((r) => Math.round(r.bottom))).size,
        textTop: Math.min(...rects.map((r) => r.top)),
        textBottom: Math.max(...rects.map((r) => r.bottom)),
      };
    });
    const style = getComputedStyle(t);
    const width = t.getBoundingClientRect().width;
    const head = t.querySelector('.head');
    return {
      head: head?.textContent ?? t.textContent,
      mark: head?.querySelector('svg.mark')?.dataset.glyph ?? '',
      items,
      width,
      inner: width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      viewport: window.innerWidth,
    };
  });
}
