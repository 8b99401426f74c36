// Drives the phone page in headless Chromium (Debian's chromium through
// puppeteer-core; development only, never packed into the program).
//
//   node tests/phone_page_run.js LINK SHOTS_DIR          the page's main road
//   node tests/phone_page_run.js --app LINK SHOTS_DIR    the site app's copy, paired in the page
//   node tests/phone_page_run.js --bench SHOTS_DIR       first list and filtering figures
//   node tests/phone_page_run.js --busy LINK SHOTS_DIR   a 429 from the site server
//   node tests/phone_page_run.js --refused LINK SHOTS_DIR ACT   an update the server refuses
//   node tests/phone_page_run.js --photos-left SHOTS_DIR  photos the office has no room for
//   node tests/phone_page_run.js --photos-kept LINK SHOTS_DIR FILL  photos the office cannot write
//   node tests/phone_page_run.js --lost-reply LINK SHOTS_DIR FILL   replies lost on the way back
//   node tests/phone_page_run.js --uid-taken LINK SHOTS_DIR TOKEN   another phone's update under its uid
//   node tests/phone_page_run.js --copied LINK SHOTS_DIR TOKEN      another phone's copy of a queued update
//   node tests/phone_page_run.js --two-tabs LINK SHOTS_DIR TOKEN FOLDER   one record sent from two tabs
//   node tests/phone_page_run.js --nothing LINK SHOTS_DIR PROJECT   records with nothing the office keeps
//   node tests/phone_page_run.js --blank LINK SHOTS_DIR      notes that show no character
//
// The main road: the page opened from the pairing LINK drops the token from
// the address, shows "connected" and the activity a phone started before;
// offline, an update with a photo waits in the queue and shows on its
// activity; when the network returns it is sent without a click. Prints one
// line of JSON: {"ok": true, ...} or {"ok": false, "error": ...}.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { blankNotes, pageBlankRule } from './site_blank.js';

const CONNECTED = 'متصل بأورفل ✓';
// How the site server begins the reason of photos it had no room for.
const DISK_LOW = 'المساحة الفاضية على جهاز أورفل قربت تخلص';
const OFFLINE = 'من غير اتصال — التحديثات بتتحفظ على الموبايل';
// How the site server begins the reason of a photo over its size bound.
const NEVER_TAKEN = 'صورة أكبر من';
// How it begins the reason of a file that is no JPEG.
const NOT_JPEG = 'ملف وصل مش صورة JPEG';
// How it begins the refusal of an update that holds nothing to store.
const NOTHING = 'التحديث ده مافيهوش حاجة تتسجل';
// How it begins the reason of a photo it cannot read.
const UNREADABLE = 'صورة وصلت بايظة';
const PCT_RANGE = 'النسبة لازم تبقى من 0% لـ 100%';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

async function waitText(page, selector, text, timeout = 30000) {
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
async function waitFor(done, what, timeout = 30000) {
  const end = Date.now() + timeout;
  while (!done()) {
    if (Date.now() > end) throw new Error(`never came: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A small JPEG made by the browser itself, of colour COLOUR, as a data URL.
function jpegData(page, colour) {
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
async function jpegFile(page, colour = '#c84', name = 'photo') {
  const data = await jpegData(page, colour);
  const file = path.join(os.tmpdir(), `orvel-${name}-${process.pid}.jpg`);
  fs.writeFileSync(file, Buffer.from(data.split(',')[1], 'base64'));
  return file;
}

async function mainRoad(browser, link, shots) {
  const page = await browser.newPage();
  await page.setViewport({ width: 412, height: 860 });
  await page.goto(link, { waitUntil: 'load' });
  await waitText(page, '#status', CONNECTED);
  check((await page.evaluate(() => location.hash)) === '', 'the token stayed in the address');
  check(
    (await page.evaluate(() => JSON.parse(localStorage.getItem('token') || '""'))).length === 48,
    'the token was not stored',
  );
  await page.waitForSelector('.row[data-act]');
  // The list names its project; no mark is left to an emoji font.
  const named = await page.$eval('#list-project', (e) => e.textContent);
  check(named.includes(' — '), `the list does not name its project: ${named}`);
  const emoji = await page.evaluate(() =>
    (document.body.innerText.match(/\p{Extended_Pictographic}/gu) ?? []).join(''),
  );
  check(emoji === '', `emoji left in the page: ${emoji}`);
  const first = await page.$eval('.row[data-act]', (e) => ({ id: e.dataset.act, text: e.textContent }));
  check(first.text.includes('بدأ'), `the started activity is not shown as started: ${first.text}`);
  await page.screenshot({ path: path.join(shots, 'phone-list.png') });

  // Offline: the update waits on the phone.
  await page.setOfflineMode(true);
  await page.click(`.row[data-act="${first.id}"]`);
  await page.waitForSelector('#sheet');
  await page.click('#sheet button[data-pct="50"]');
  const input = await page.$('#act-photos');
  const photo = await jpegFile(page);
  await input.uploadFile(photo);
  await page.waitForSelector('#sheet .thumbs img');
  fs.rmSync(photo, { force: true });
  await page.type('#act-note', 'صب السقف');
  await page.screenshot({ path: path.join(shots, 'phone-sheet.png') });
  await page.click('#act-save');
  await waitText(page, '#queued', '1 تحديث مستني يتبعت');
  await waitText(page, '#status', OFFLINE);
  await waitText(page, `.row[data-act="${first.id}"]`, 'مستني يتبعت');
  check(
    await page.$eval(`.row[data-act="${first.id}"]`, (e) => Boolean(e.querySelector('svg.mark[data-glyph="23f3"]'))),
    'the waiting mark is not drawn as an icon',
  );
  await page.screenshot({ path: path.join(shots, 'phone-offline.png') });

  // The network returns: it is sent without a click.
  await page.setOfflineMode(false);
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);
  await waitText(page, '#status', CONNECTED);
  await page.screenshot({ path: path.join(shots, 'phone-sent.png') });
  return { activity: first.id };
}

// Saves an update of activity ACT, PCT percent done, with COUNT photos of
// colours of their own.
async function saveWithPhoto(page, act, pct, count = 1) {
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
async function openPaired(browser, link) {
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
function queued(page) {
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

// Resolves once what SOCKET has received includes TEXT; rejects when it
// has not within TIMEOUT or the socket ends first.
function received(socket, text, timeout = 30000) {
  return new Promise((resolve, reject) => {
    let got = '';
    const done = (error) => {
      clearTimeout(timer);
      socket.off('data', onData);
      socket.off('close', onClose);
      if (error) reject(new Error(`${error}; received «${got}»`));
      else resolve();
    };
    const onData = (chunk) => {
      got += chunk.toString('latin1');
      if (got.includes(text)) done();
    };
    const onClose = () => done(`the connection ended before «${text}»`);
    const timer = setTimeout(() => done(`no «${text}» within ${timeout} ms`), timeout);
    socket.on('data', onData);
    socket.on('close', onClose);
  });
}

// A 429: the phone's own batch is still arriving on another connection (held
// here, a few bytes of it sent), so the page's batch is refused as busy.
// The page shows the server's words, stays connected, keeps the update,
// sends nothing before the Retry-After has passed, and then sends it by
// itself once the other batch has gone.
async function busy(browser, link, shots) {
  const page = await openPaired(browser, link);
  const url = new URL(link);
  const token = url.hash.slice('#t='.length);
  const held = net.connect(Number(url.port), url.hostname);
  await new Promise((resolve) => held.once('connect', resolve));
  // The server says 100 Continue once it has taken the batch in (its token
  // checked, its room claimed): only then is the page's batch behind it.
  const admitted = received(held, 'HTTP/1.1 100 Continue\r\n\r\n');
  held.write(
    `POST /api/updates HTTP/1.1\r\nHost: h\r\nX-Orvel-Token: ${token}\r\n` +
      'Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n',
  );
  await admitted;
  held.write('{"upd');
  const posts = [];
  page.on('response', (r) => {
    if (r.url().endsWith('/api/updates')) posts.push({ at: Date.now(), status: r.status() });
  });
  const first = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  await page.click(`.row[data-act="${first}"]`);
  await page.waitForSelector('#sheet');
  await page.click('#sheet button[data-pct="75"]');
  await page.click('#act-save');
  await page.waitForFunction(() => document.querySelector('#toast')?.textContent.includes('لسه بيبعت'), {
    timeout: 30000,
    polling: 50,
  });
  const toast = await page.$eval('#toast', (e) => e.textContent);
  check(toast.includes('الموبايل ده لسه بيبعت دفعة تحديثات'), `not the server's busy text: ${toast}`);
  await waitText(page, '#status', CONNECTED);
  await waitText(page, '#queued', '1 تحديث مستني يتبعت');
  await page.screenshot({ path: path.join(shots, 'phone-busy.png') });
  // A tap on send during the wait sends nothing either.
  await page.click('#sync');
  held.destroy();
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);
  check(posts.length === 2, `expected one refused and one taken batch: ${JSON.stringify(posts)}`);
  check(posts[0].status === 429 && posts[1].status === 200, JSON.stringify(posts));
  const waited = posts[1].at - posts[0].at;
  check(waited >= 9500, `sent again after ${waited} ms, before the server's Retry-After`);
  return { waited_ms: waited };
}

// An update the server refuses (the inspection gate, for activity ACT):
// it stays on the phone with its photo, marked with the reason worded for
// the phone, across a reload; edited, it is sent and taken; refused again,
// it can be discarded.
async function refused(browser, link, shots, act) {
  const page = await openPaired(browser, link);
  page.on('dialog', (d) => d.accept());
  const row = `.row[data-act="${act}"]`;
  const showAct = async () => {
    await page.click('#tabs button[data-tab="all"]');
    await page.waitForSelector(row);
  };
  const finishWithPhoto = async () => {
    await showAct();
    await page.click(row);
    await page.waitForSelector('#sheet');
    await page.click('#act-finish');
    const photo = await jpegFile(page);
    await (await page.$('#act-photos')).uploadFile(photo);
    await page.waitForSelector('#sheet .thumbs img');
    fs.rmSync(photo, { force: true });
    await page.click('#act-save');
    await waitText(page, '#refused', '1 تحديث اترفض', 30000);
  };
  await finishWithPhoto();
  const toast = await page.$eval('#toast', (e) => e.textContent);
  check(toast.includes('محتاج استلام جودة مقبول'), `the refusal was not shown: ${toast}`);
  check(!toast.includes('نافذة النشاط'), `the phone is sent to a desktop window: ${toast}`);
  await waitText(page, '#queued', 'كله متبعت ✓');
  let kept = await queued(page);
  check(kept.length === 1 && kept[0].photos.length === 1, `not kept with its photo: ${kept.length}`);
  check(kept[0].refused.includes('بعد ما المكتب يسجّل الاستلام'), `reason: ${kept[0].refused}`);
  // Kept across a reload, and not sent again by itself.
  await page.reload({ waitUntil: 'load' });
  await waitText(page, '#status', CONNECTED);
  await waitText(page, '#refused', '1 تحديث اترفض');
  await showAct();
  await waitText(page, row, 'اترفض: ');
  await page.screenshot({ path: path.join(shots, 'phone-refused.png') });
  // Edited: the sheet comes back as it was, with the reason; half done is taken.
  await page.click(row);
  await page.waitForSelector('#act-refused');
  check((await page.$$('#sheet .thumbs img')).length === 1, 'the photo did not come back to the sheet');
  await page.screenshot({ path: path.join(shots, 'phone-refused-sheet.png') });
  await page.click('#act-finish');
  await page.click('#sheet button[data-pct="50"]');
  await page.click('#act-save');
  await waitText(page, '#toast', 'اتبعت 1 تحديث لأورفل', 30000);
  check(await page.$eval('#refused', (e) => e.hidden), 'the refusal mark stayed');
  check((await queued(page)).length === 0, 'the edited update stayed queued');
  // Refused again, then discarded (once the refusal's message is gone from
  // over the sheet's buttons).
  await finishWithPhoto();
  await page.waitForSelector('#toast', { hidden: true, timeout: 15000 });
  await showAct();
  await page.click(row);
  await page.waitForSelector('#act-discard');
  await page.click('#act-discard');
  await waitText(page, '#toast', 'اتمسح التحديث');
  kept = await queued(page);
  check(kept.length === 0, 'the discarded update stayed');
  check(await page.$eval('#refused', (e) => e.hidden), 'the refusal mark stayed after discarding');
  return { refused: true };
}

// Photos the office has no room for (a phone's day full, or its disk low):
// the server, played here, stores the update and names its first photo as
// left, its second as one it never takes. The page keeps the first photo
// as an update of its own, drops the second, says why for both, sends the
// first neither at once nor by itself within the hold, and sends it on a
// tap.
async function photosLeft(browser, shots) {
  const pageText = fs.readFileSync(new URL('../site/index.html', import.meta.url), 'utf8');
  const acts = [{ id: 'A1', name: 'نشاط', dept: 'مدني', ps: 46000, pf: 46005, a_start: 46000, a_finish: null }];
  for (const a of acts) Object.assign(a, { actual: 0.2, critical: false, late: false, done: false });
  const data = JSON.stringify({ projects: [{ id: 1, code: 'V-1', name: 'فيلا', data_date: 46000, acts }] });
  const why = DISK_LOW;
  const batches = [];
  // Lists asked for since the first batch arrived.
  let listsAfterBatch = 0;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const json = (body) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    if (url.pathname === '/') return res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(pageText);
    if (url.pathname === '/api/data') {
      if (batches.length) listsAfterBatch++;
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(data);
    }
    if (url.pathname !== '/api/updates') return res.writeHead(404).end('{}');
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const updates = JSON.parse(body).updates;
      batches.push(updates);
      json({
        applied: updates.length,
        results: updates.map((u) =>
          batches.length === 1
            ? {
                new: true,
                ok: true,
                photos_error: why,
                photos_left: [0],
                photos_refused: [{ error: NEVER_TAKEN, index: 1 }],
                uid: u.uid,
              }
            : { new: true, ok: true, uid: u.uid },
        ),
      });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const page = await openPaired(browser, `http://127.0.0.1:${server.address().port}/#t=${'ab'.repeat(24)}`);
    await saveWithPhoto(page, 'A1', 50, 2);
    await waitText(page, '#toast', why);
    await waitText(page, '#toast', NEVER_TAKEN);
    await waitText(page, '#queued', '1 تحديث مستني يتبعت');
    const [kept] = await queued(page);
    check(kept.photos.length === 1 && kept.pct === null && !kept.refused, JSON.stringify({ ...kept, photos: [] }));
    // The photo the office never takes has left the phone.
    check(kept.photos[0] === batches[0][0].photos[0], 'the photo kept is not the one left');
    check(batches.length === 1 && batches[0][0].pct === 0.5, 'the progress did not go first');
    // Not sent again by itself while it is held: the page's answer to the
    // network's return ends by asking for the list, after any batch it
    // sends. The list asked for after the first batch comes first.
    await waitFor(() => listsAfterBatch >= 1, 'the list after the first batch');
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await waitFor(() => listsAfterBatch >= 2, 'the list asked for once online');
    check(batches.length === 1, 'the photo was sent again at once');
    await page.screenshot({ path: path.join(shots, 'phone-photos-left.png') });
    await page.click('#sync');
    await waitText(page, '#queued', 'كله متبعت ✓');
    check(batches.length === 2, `batches: ${batches.length}`);
    const [again] = batches[1];
    check(again.photos.length === 1 && again.uid !== batches[0][0].uid, 'the photo was not sent on its own');
    check(!('held_until' in again) && !('refused' in again), 'the page sent its own marks');
    return { photos_left: true };
  } finally {
    server.close();
  }
}

// Photos the office could not write (its data folder has no room for one
// more file): the program's site server stores the update and names its
// photo as left. The page keeps the photo queued and says why; once the
// office has room again (the files in FILL removed), a tap sends it and it
// is taken.
async function photosKept(browser, link, shots, fill) {
  const page = await openPaired(browser, link);
  const first = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  await saveWithPhoto(page, first, 50);
  await waitText(page, '#toast', DISK_LOW);
  await waitText(page, '#queued', '1 تحديث مستني يتبعت');
  const kept = await queued(page);
  check(kept.length === 1 && kept[0].photos.length === 1 && kept[0].pct === null, `kept: ${kept.length}`);
  await page.screenshot({ path: path.join(shots, 'phone-photos-kept.png') });
  for (const f of fs.readdirSync(fill)) fs.rmSync(path.join(fill, f));
  await page.click('#sync');
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);
  check((await queued(page)).length === 0, 'the photo stayed queued after it was taken');
  return { activity: first };
}

// Takes every free inode of the file system FILL is on with empty files;
// removing them makes room again.
function takeEveryInode(fill) {
  for (let i = 0; ; i++) {
    try {
      fs.closeSync(fs.openSync(path.join(fill, `n${i}`), 'wx'));
    } catch (e) {
      if (e.code === 'ENOSPC') return;
      if (e.code !== 'EEXIST') throw e;
    }
  }
}
function giveInodesBack(fill) {
  for (const f of fs.readdirSync(fill)) fs.rmSync(path.join(fill, f));
}

// Lets the replies of POST /api/updates through, but loses the next one
// once asked (the office has stored the batch; the phone never hears of
// it), running BEFORE first. Counts the replies lost.
async function replyLoser(page) {
  const client = await page.createCDPSession();
  const loser = { lose: null, lost: 0 };
  client.on('Fetch.requestPaused', async (e) => {
    if (loser.lose) {
      const before = loser.lose;
      loser.lose = null;
      before();
      await client.send('Fetch.failRequest', { requestId: e.requestId, errorReason: 'ConnectionReset' });
      loser.lost++;
    } else {
      await client.send('Fetch.continueRequest', { requestId: e.requestId });
    }
  });
  await client.send('Fetch.enable', { patterns: [{ urlPattern: '*/api/updates', requestStage: 'Response' }] });
  return loser;
}

// Waits until the send under way has ended.
async function sendEnded(page) {
  await page.waitForFunction(() => !document.getElementById('sync').disabled, { timeout: 30000, polling: 50 });
}

// Replies lost on the way back (the office has stored the update): the page
// sends the update again, and the office, which knows its uid, stores the
// photos its row lacks or names them as left. An update with three photos
// saved while the office could not write one more file (FILL is on its
// data folder's file system): sent again while it still cannot, the photos
// stay on the phone and arrive on a tap once it can. Another, whose photos
// the office can write again by the time it is sent again, gets them stored
// with it.
async function lostReply(browser, link, shots, fill) {
  const page = await openPaired(browser, link);
  const loser = await replyLoser(page);
  const first = await page.$eval('.row[data-act]', (e) => e.dataset.act);

  takeEveryInode(fill);
  loser.lose = () => {};
  await saveWithPhoto(page, first, 50, 3);
  await waitFor(() => loser.lost === 1, 'the first reply lost');
  await sendEnded(page);
  let kept = await queued(page);
  check(kept.length === 1 && kept[0].photos.length === 3 && kept[0].pct === 0.5, `kept: ${kept.length}`);
  // Sent again: the office knows it, and still cannot write its photos.
  await page.click('#sync');
  await waitText(page, '#toast', DISK_LOW);
  await sendEnded(page);
  kept = await queued(page);
  check(
    kept.length === 1 && kept[0].photos.length === 3 && kept[0].pct === null,
    `the photos did not stay on the phone: ${JSON.stringify(kept.map((r) => ({ ...r, photos: r.photos.length })))}`,
  );
  await page.screenshot({ path: path.join(shots, 'phone-lost-reply.png') });
  giveInodesBack(fill);
  await page.click('#sync');
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);

  // The office has room again before the update is sent again.
  takeEveryInode(fill);
  loser.lose = () => giveInodesBack(fill);
  await saveWithPhoto(page, first, 75, 3);
  await waitFor(() => loser.lost === 2, 'the second reply lost');
  await sendEnded(page);
  check((await queued(page)).length === 1, 'the update whose reply was lost left the queue');
  await page.click('#sync');
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);
  check((await queued(page)).length === 0, 'the update stayed queued after it was taken');
  return { lost: loser.lost };
}

// Another phone (its TOKEN) stores an update under the uid of the page's
// update just before the page's reaches the office. The page's update is
// not taken for that one: the page sends it again under a uid of its own,
// by itself, and it is stored.
async function uidTaken(browser, link, shots, theirs) {
  const page = await openPaired(browser, link);
  const base = new URL(link).origin;
  const client = await page.createCDPSession();
  let stolen = null;
  let error = null;
  let posts = 0;
  client.on('Fetch.requestPaused', async (e) => {
    posts++;
    try {
      if (!stolen) {
        const r = e.request;
        const text = r.postData ?? (r.postDataEntries || []).map((p) => Buffer.from(p.bytes, 'base64')).join('');
        const sent = JSON.parse(text).updates[0];
        stolen = sent.uid;
        const res = await fetch(`${base}/api/updates`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Orvel-Token': theirs },
          body: JSON.stringify({
            updates: [{ ...sent, pct: 0.05, start: null, finish: null, note: 'x', photos: [] }],
          }),
        });
        const reply = await res.json();
        if (reply.results?.[0]?.new !== true)
          error = `the other phone's update was not stored: ${JSON.stringify(reply)}`;
      }
    } catch (e2) {
      error = String(e2);
    }
    await client.send('Fetch.continueRequest', { requestId: e.requestId });
  });
  await client.send('Fetch.enable', { patterns: [{ urlPattern: '*/api/updates', requestStage: 'Request' }] });
  const first = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  await page.click(`.row[data-act="${first}"]`);
  await page.waitForSelector('#sheet');
  await page.type('#act-pct', '90');
  await page.type('#act-note', 'صب السقف');
  const photo = await jpegFile(page);
  await (await page.$('#act-photos')).uploadFile(photo);
  await page.waitForSelector('#sheet .thumbs img');
  fs.rmSync(photo, { force: true });
  await page.click('#act-save');
  // Sent again under its own uid within the same send.
  await waitFor(() => posts >= 1, 'the update sent');
  await sendEnded(page);
  check(error === null, error);
  check(stolen !== null, 'the page sent nothing');
  check(posts === 2, `requests: ${posts}`);
  check((await queued(page)).length === 0, 'the update stayed queued');
  await waitText(page, '#toast', 'اتبعت 1 تحديث لأورفل');
  await waitText(page, '#queued', 'كله متبعت ✓');
  await page.screenshot({ path: path.join(shots, 'phone-uid-taken.png') });
  return { stolen };
}

// Stores RECORD by another phone (its TOKEN) at the office at BASE; the
// result of its update.
async function storeAsOtherPhone(base, token, record) {
  const res = await fetch(`${base}/api/updates`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Orvel-Token': token },
    body: JSON.stringify({ updates: [record] }),
  });
  return (await res.json()).results?.[0];
}

// The bare Base64 of the photos of a queued record.
const photoBytes = (record) => record.photos.map((p) => p.slice(p.indexOf(',') + 1));

// Another phone (its TOKEN) stores a copy of the page's update while it is
// still queued, word for word but with photos of its own. The page's update
// is not taken for that copy: it is sent again under a uid of its own and
// leaves the phone only once it is stored, with its photos.
async function copied(browser, link, shots, theirs) {
  const page = await openPaired(browser, link);
  const first = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  await page.setOfflineMode(true);
  await saveWithPhoto(page, first, 75, 2);
  await waitText(page, '#queued', '1 تحديث مستني يتبعت');
  const [record] = await queued(page);
  const copy = { ...record, photos: [await jpegData(page, '#123'), await jpegData(page, '#fe0')] };
  const stored = await storeAsOtherPhone(new URL(link).origin, theirs, copy);
  check(stored?.new === true, `the copy was not stored: ${JSON.stringify(stored)}`);
  // The network returns: the page sends it by itself.
  await page.setOfflineMode(false);
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);
  await waitText(page, '#toast', 'اتبعت 1 تحديث لأورفل');
  check((await queued(page)).length === 0, 'the update stayed queued');
  await page.screenshot({ path: path.join(shots, 'phone-copied.png') });
  return { stolen: record.uid, photos: photoBytes(record), theirs: photoBytes(copy) };
}

// Holds the first reply to /api/updates of each of PAGES until each of them
// has one held, then lets them all go: every page has sent before any hears
// back. HELD() is how many are held so far.
async function holdFirstReplies(pages) {
  const held = [];
  let open = false;
  const clients = [];
  for (const page of pages) {
    const client = await page.createCDPSession();
    clients.push(client);
    let first = true;
    client.on('Fetch.requestPaused', async (e) => {
      if (open || !first) {
        await client.send('Fetch.continueRequest', { requestId: e.requestId });
        return;
      }
      first = false;
      held.push({ client, id: e.requestId });
      if (held.length < pages.length) return;
      open = true;
      for (const h of held) await h.client.send('Fetch.continueRequest', { requestId: h.id });
    });
    await client.send('Fetch.enable', { patterns: [{ urlPattern: '*/api/updates', requestStage: 'Response' }] });
  }
  return {
    held: () => held.length,
    end: async () => {
      for (const c of clients) await c.send('Fetch.disable');
    },
  };
}

// Counts the replies to /api/updates that PAGE has had.
function countReplies(page) {
  const count = { n: 0 };
  page.on('response', (r) => {
    if (r.url().endsWith('/api/updates')) count.n++;
  });
  return count;
}

// Two tabs of one phone's page send the same queued record at once; each
// hears back after both have sent. Its uid held by another phone (its
// TOKEN): the record takes a uid of its own once, and is stored once. Its
// photo not written (FOLDER, the project's photo folder, made a file): the
// photo waits on the phone once, and is stored once when sent again.
async function twoTabs(browser, link, shots, theirs, folder) {
  const tabs = [await openPaired(browser, link), await openPaired(browser, link)];
  const first = await tabs[0].$eval('.row[data-act]', (e) => e.dataset.act);
  const replies = tabs.map(countReplies);
  const sendFromBoth = async () => {
    const gate = await holdFirstReplies(tabs);
    const before = replies.map((r) => r.n);
    // A tab is brought to the front before it is clicked: a tab behind
    // another paints no frames.
    await tabs[0].bringToFront();
    await tabs[0].setOfflineMode(false);
    await tabs[0].click('#sync');
    await waitFor(() => gate.held() === 1, 'the first tab sent');
    await tabs[1].bringToFront();
    await tabs[1].setOfflineMode(false);
    await tabs[1].click('#sync');
    await waitFor(() => replies[1].n > before[1], 'the second tab heard back');
    for (const tab of tabs) await sendEnded(tab);
    await gate.end();
  };
  // Saved while neither tab can send it.
  const saveOffline = async (pct) => {
    for (const tab of tabs) await tab.setOfflineMode(true);
    await tabs[0].bringToFront();
    await saveWithPhoto(tabs[0], first, pct, 1);
    await waitText(tabs[0], '#queued', '1 تحديث مستني يتبعت');
    return (await queued(tabs[0]))[0];
  };

  const taken = await saveOffline(25);
  const other = { ...taken, pct: 0.05, start: null, finish: null, note: 'x', photos: [] };
  check((await storeAsOtherPhone(new URL(link).origin, theirs, other))?.new === true, 'not stolen');
  await sendFromBoth();
  await waitText(tabs[0], '#queued', 'كله متبعت ✓', 40000);
  check((await queued(tabs[0])).length === 0, 'the record stayed queued');

  const aside = `${folder}-aside`;
  if (fs.existsSync(folder)) fs.renameSync(folder, aside);
  fs.writeFileSync(folder, 'x');
  const left = await saveOffline(50);
  await sendFromBoth();
  fs.rmSync(folder);
  if (fs.existsSync(aside)) fs.renameSync(aside, folder);
  await tabs[0].bringToFront();
  const waiting = await queued(tabs[0]);
  check(
    waiting.every((r) => r.photos.length === 1 && r.pct === null),
    `not the photo alone: ${JSON.stringify(waiting.map((r) => ({ ...r, photos: r.photos.length })))}`,
  );
  await tabs[0].click('#sync');
  await waitText(tabs[0], '#queued', 'كله متبعت ✓', 40000);
  await sendEnded(tabs[0]);
  await tabs[0].screenshot({ path: path.join(shots, 'phone-two-tabs.png') });
  return { stolen: taken.uid, photos: [...photoBytes(taken), ...photoBytes(left)], waiting: waiting.length };
}

// Puts RECORDS into the page's queue as a page of another make would have
// queued them, and has the page send them by itself (as when the network
// returns). Resolves once the send has ended.
async function sendQueued(page, records) {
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

// Photos the office never takes and records with nothing it keeps, queued
// for activity of project PROJECT: a record with progress, a PNG, a JPEG
// over 8 MiB and a good JPEG is stored with its good photo, and both photos
// it drops are named; records whose photos are all refused (a PNG, a JPEG
// of 99 bytes) or whose note is only white space, and that say nothing
// else, are dropped, said why.
async function nothingKept(browser, link, shots, project) {
  const page = await openPaired(browser, link);
  const act = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  const png = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 16;
    c.height = 16;
    return c.toDataURL('image/png');
  });
  const big = Buffer.alloc(9 << 20, 0x41);
  big[0] = 0xff;
  big[1] = 0xd8;
  const short = Buffer.alloc(99, 0x41);
  short[0] = 0xff;
  short[1] = 0xd8;
  const jpeg = (bytes) => `data:image/jpeg;base64,${bytes.toString('base64')}`;
  const record = (uid, pct, photos) => ({
    uid,
    project_id: Number(project),
    act_id: act,
    at: '2026-01-02 10:00',
    pct,
    start: null,
    finish: null,
    note: null,
    photos,
  });

  await sendQueued(page, [record('two-dropped', 0.5, [png, jpeg(big), await jpegData(page, '#c84')])]);
  await waitText(page, '#toast', NOT_JPEG, 10000);
  await waitText(page, '#toast', NEVER_TAKEN, 10000);
  check((await queued(page)).length === 0, 'the stored record stayed queued');
  // Told as sent first, then why each photo was dropped.
  let told = await notice(page);
  check(
    told.head.trim() === 'اتبعت 1 تحديث لأورفل' && told.mark === '2714',
    `the send is not told first: ${JSON.stringify(told)}`,
  );
  check(
    told.items.length === 2 && told.items[0].text.startsWith(NOT_JPEG) && told.items[1].text.startsWith(NEVER_TAKEN),
    `the dropped photos are not listed: ${JSON.stringify(told)}`,
  );
  await page.screenshot({ path: path.join(shots, 'phone-two-dropped.png') });

  // A note of a line break alone, queued by a page of another make, is
  // nothing to the office: the page drops the record on the office's word.
  await sendQueued(page, [
    record('nothing-png', null, [png]),
    record('nothing-short', null, [jpeg(short)]),
    { ...record('nothing-nel', null, []), note: '\u0085' },
  ]);
  await waitText(page, '#toast', NOTHING, 10000);
  await waitText(page, '#toast', `2 صور: ${NOT_JPEG}`, 10000);
  check((await queued(page)).length === 0, 'a record with nothing to store stayed queued');
  check(await page.$eval('#refused', (e) => e.hidden), 'a record with nothing to store is kept as refused');
  await page.screenshot({ path: path.join(shots, 'phone-nothing.png') });
  const nothing = await page.$eval('#toast', (e) => e.textContent);

  // Five reasons from one send: one update stored, three refused, three
  // photos dropped. The count comes first, with the first refusal; the
  // other reasons are a list, each the notice's width, set apart.
  await sendQueued(page, [
    record('five-stored', 0.5, [png, jpeg(big), 'data:image/jpeg;base64,@@@@', await jpegData(page, '#8c4')]),
    record('five-nothing', null, []),
    record('five-range', 1.5, []),
    { ...record('five-unknown', 0.5, []), act_id: 'NOPE' },
  ]);
  await waitText(page, '#toast', UNREADABLE, 10000);
  told = await notice(page);
  check(told.head.startsWith(`اتبعت 1 — 3 اترفض: ${NOTHING}`), `the count is not told first: ${told.head}`);
  const reasons = [PCT_RANGE, 'النشاط «NOPE»', NOT_JPEG, NEVER_TAKEN, UNREADABLE];
  check(
    told.items.length === 5 && reasons.every((r, i) => told.items[i].text.startsWith(r)),
    `not the five reasons: ${JSON.stringify(told.items.map((i) => i.text))}`,
  );
  check(told.width >= 0.9 * told.viewport, `the notice is ${told.width} px of ${told.viewport}`);
  for (const [i, item] of told.items.entries()) {
    check(item.width >= told.inner - 1, `reason ${i} is ${item.width} px of the notice's ${told.inner}`);
    check(item.lines <= 2, `reason ${i} takes ${item.lines} lines`);
    if (i) check(item.textTop - told.items[i - 1].textBottom >= 8, `reason ${i} is not set apart from the one before`);
  }
  await page.screenshot({ path: path.join(shots, 'phone-five-reasons.png') });
  return { toast: nothing, lines: told.items.map((i) => i.lines) };
}

// The notice as it is on screen: its first line (and the mark it begins
// with, drawn as an icon), the reasons listed under it (the text, width and
// lines of each, and where its text begins and ends), its width and its
// inner width, and the screen's width.
function notice(page) {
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

// Notes that show no character. Typed alone into the real form, a
// right-to-left mark is nothing to save. Then every note of the table the
// office is held to, saved offline: the page keeps (and sends once the
// network returns) exactly those it does not find blank. Gives how the form
// judged each, and the code points the page's rule finds blank, in ranges,
// as Chromium reads it, for the office to compare with its own.
async function blankNotesRoad(browser, link, shots) {
  const page = await openPaired(browser, link);
  const act = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  // Clicked in the page, in one step: the list may be drawn anew meanwhile.
  const openSheet = async () => {
    await page.$eval(`.row[data-act="${act}"]`, (e) => e.click());
    await page.waitForSelector('#sheet');
  };
  const closeSheet = () => page.$eval('#shade', (e) => e.click());
  await openSheet();
  await page.type('#act-note', '\u200f');
  check((await page.$eval('#act-note', (e) => e.value)) === '\u200f', 'the mark was not typed');
  await page.click('#act-save');
  await waitText(page, '#toast', 'مفيش حاجة اتغيرت');
  check((await page.$('#sheet')) !== null, 'the sheet closed on a note of a mark alone');
  check((await queued(page)).length === 0, 'a note of a mark alone was queued');
  await page.screenshot({ path: path.join(shots, 'phone-blank-note.png') });
  await closeSheet();

  await page.setOfflineMode(true);
  const judged = [];
  for (const c of blankNotes()) {
    await openSheet();
    await page.$eval('#act-note', (e, note) => (e.value = note), c.note);
    await page.$eval('#toast', (e) => e.replaceChildren());
    await page.click('#act-save');
    await page.waitForFunction(
      () => !document.getElementById('sheet') || document.getElementById('toast').textContent === 'مفيش حاجة اتغيرت',
      { polling: 20, timeout: 10000 },
    );
    const blank = (await page.$('#sheet')) !== null;
    if (blank) await closeSheet();
    judged.push({ what: c.what, blank });
  }
  const kept = await queued(page);
  check(kept.length === judged.filter((j) => !j.blank).length, `queued ${kept.length}`);
  for (const r of kept) check(r.note && r.pct === null && !r.photos.length, `queued ${JSON.stringify(r)}`);
  await page.setOfflineMode(false);
  await waitText(page, '#queued', 'كله متبعت ✓', 40000);

  const { source, flags } = pageBlankRule();
  const ranges = await page.evaluate(
    (text, f) => {
      const rule = new RegExp(text, f);
      const out = [];
      for (let c = 0; c <= 0x10ffff; c++) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        if (!rule.test(String.fromCodePoint(c))) continue;
        const last = out[out.length - 1];
        if (last && last[1] === c - 1) last[1] = c;
        else out.push([c, c]);
      }
      return out;
    },
    source,
    flags,
  );
  return { judged, ranges };
}

// The site app's copy of the page: loaded from the app's asset origin, it
// reaches the site server through the app's bridge (played here by Node:
// OrvelNet.request goes out as an HTTP request, its answer comes back
// through __on), and pairs from a pasted link.
const ASSET_ORIGIN = 'https://appassets.androidplatform.net';

async function appMode(browser, link, shots) {
  const pageText = fs.readFileSync(new URL('../site/index.html', import.meta.url), 'utf8');
  const page = await browser.newPage();
  await page.setViewport({ width: 412, height: 860 });
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (r.url().startsWith(ASSET_ORIGIN)) r.respond({ status: 200, contentType: 'text/html', body: pageText });
    else r.abort();
  });
  const calls = [];
  await page.exposeFunction('__bridge', async (id, method, url, token, body, timeout) => {
    calls.push({ method, url, token: token.length });
    let status = 0;
    let text = 'network';
    try {
      const res = await fetch(url, {
        method,
        body: body || undefined,
        headers: { 'X-Orvel-Token': token, 'Content-Type': 'application/json' },
        signal: AbortSignal.timeout(timeout),
      });
      status = res.status;
      text = await res.text();
    } catch (e) {
      text = String(e.message || e);
    }
    await page.evaluate((i, s, t) => window.__on(i, s, t), id, status, text);
  });
  await page.evaluateOnNewDocument(() => {
    window.OrvelNet = { request: (...args) => window.__bridge(...args) };
  });
  await page.goto(`${ASSET_ORIGIN}/index.html`, { waitUntil: 'load' });
  await page.waitForSelector('#pairing');
  check(await page.$eval('#bar', (e) => e.hidden), 'the status row shows before pairing');
  await page.screenshot({ path: path.join(shots, 'app-pairing.png') });
  await page.type('#pair-link', 'http://127.0.0.1:1/#t=short');
  await page.click('#pairing .line button');
  await waitText(page, '#toast', 'ده مش رابط ربط أورفل');
  await page.$eval('#pair-link', (e) => (e.value = ''));
  await page.type('#pair-link', `  ${link}  `);
  await page.click('#pairing .line button');
  await waitText(page, '#status', CONNECTED);
  await page.waitForSelector('.row[data-act]');
  check(
    calls.some((c) => c.url.endsWith('/api/ping') && c.token === 48),
    `the bridge was not asked to ping: ${JSON.stringify(calls)}`,
  );
  check(
    calls.some((c) => c.url.includes('/api/data?today=')),
    'the project list did not come through the bridge',
  );
  await page.screenshot({ path: path.join(shots, 'app-paired.png') });
  return { bridged: calls.length };
}

// Figures: the first list of 1,150 activities and a keystroke's filtering,
// with the project list served by the test itself.
async function bench(browser, shots) {
  const acts = Array.from({ length: 1150 }, (_, i) => ({
    id: `A${1000 + i}`,
    name: `نشاط رقم ${i} ${['حفر', 'صب', 'بلوك', 'لياسة', 'دهان'][i % 5]}`,
    dept: 'مدني',
    ps: 46000 + (i % 90),
    pf: 46005 + (i % 90),
    a_start: i % 3 ? 46000 : null,
    a_finish: null,
    actual: i % 3 ? 0.4 : 0,
    critical: i % 7 === 0,
    late: i % 11 === 0,
    done: false,
  }));
  const body = JSON.stringify({ projects: [{ id: 1, code: 'V-1', name: 'فيلا', data_date: 46000, acts }] });
  const pageText = fs.readFileSync(new URL('../site/index.html', import.meta.url), 'utf8');
  // Served over loopback HTTP as the site server would, so the figures hold
  // no round trips through the test's own control of the browser.
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/api/data') res.writeHead(200, { 'Content-Type': 'application/json' }).end(body);
    else if (url.pathname === '/') res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(pageText);
    else res.writeHead(404).end('{}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Each run is a new page load in a context of its own: a phone opening the
  // page for the first time, with nothing stored from the run before.
  const runs = [];
  let page;
  try {
    for (let i = 0; i < 5; i++) {
      if (page) await page.browserContext().close();
      const context = await browser.createBrowserContext();
      page = await context.newPage();
      await page.goto(`${origin}/?run=${i + 1}#t=${'ab'.repeat(24)}`, { waitUntil: 'load' });
      await page.waitForFunction(() => performance.getEntriesByName('orvel-list').length > 0);
      runs.push(
        await page.evaluate(() => {
          const mark = performance.getEntriesByName('orvel-list')[0].startTime;
          const nav = performance.getEntriesByType('navigation')[0];
          return { list: mark, responseEnd: nav.responseEnd };
        }),
      );
    }
  } finally {
    server.close();
  }
  // A keystroke's time includes laying the new list out.
  const keys = await page.evaluate(() => {
    const search = document.getElementById('search');
    const times = [];
    for (const text of ['ن', 'نش', 'نشا', 'نشاط', 'نشاط ر', 'نشاط رقم 1', 'صب', 'بلوك', '']) {
      const t0 = performance.now();
      search.value = text;
      search.dispatchEvent(new Event('input'));
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
    }
    return times;
  });
  await page.screenshot({ path: path.join(shots, 'phone-bench.png') });
  return {
    first_list_ms: runs.map((r) => Math.round(r.list - r.responseEnd)),
    first_list_from_navigation_ms: runs.map((r) => Math.round(r.list)),
    keystroke_ms: keys.map((t) => Math.round(t * 10) / 10),
  };
}

async function main() {
  const args = process.argv.slice(2);
  const mode = [
    '--app',
    '--busy',
    '--refused',
    '--photos-left',
    '--photos-kept',
    '--lost-reply',
    '--uid-taken',
    '--copied',
    '--two-tabs',
    '--nothing',
    '--blank',
  ].includes(args[0])
    ? args[0]
    : '';
  // Modes that serve the page themselves take no link.
  const own = mode === '--photos-left' || args[0] === '--bench';
  const [arg, shots, act, more] = own ? [args[0], args[1]] : mode ? args.slice(1) : args;
  fs.mkdirSync(shots, { recursive: true });
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-proxy-server'],
  });
  try {
    const modes = {
      '--app': () => appMode(browser, arg, shots),
      '--busy': () => busy(browser, arg, shots),
      '--refused': () => refused(browser, arg, shots, act),
      '--photos-left': () => photosLeft(browser, shots),
      '--photos-kept': () => photosKept(browser, arg, shots, act),
      '--lost-reply': () => lostReply(browser, arg, shots, act),
      '--uid-taken': () => uidTaken(browser, arg, shots, act),
      '--copied': () => copied(browser, arg, shots, act),
      '--two-tabs': () => twoTabs(browser, arg, shots, act, more),
      '--nothing': () => nothingKept(browser, arg, shots, act),
      '--blank': () => blankNotesRoad(browser, arg, shots),
    };
    const result =
      arg === '--bench'
        ? await bench(browser, shots)
        : mode
          ? await modes[mode]()
          : await mainRoad(browser, arg, shots);
    console.log(JSON.stringify({ ok: true, ...result }));
  } catch (e) {
    console.log(JSON.stringify({ ok: false, error: String(e && e.stack ? e.stack : e) }));
    process.exitCode = 1;
  } finally {
    await browser.close();
  }
}

main();
