// Photos the office had no room for, or whose reply was lost, wait on the
// phone and arrive once they can (roads of phone_page_run.js).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  DISK_LOW,
  NEVER_TAKEN,
  check,
  openPaired,
  queued,
  saveWithPhoto,
  sendEnded,
  waitFor,
  waitText,
} from './phone_driver.js';

// Photos the office has no room for (a phone's day full, or its disk low):
// the server, played here, stores the update and names its first photo as
// left, its second as one it never takes. The page keeps the first photo
// as an update of its own, drops the second, says why for both, sends the
// first neither at once nor by itself within the hold, and sends it on a
// tap.
export async function photosLeft(browser, shots) {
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
export async function photosKept(browser, link, shots, fill) {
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
export function takeEveryInode(fill) {
  for (let i = 0; ; i++) {
    try {
      fs.closeSync(fs.openSync(path.join(fill, `n${i}`), 'wx'));
    } catch (e) {
      if (e.code === 'ENOSPC') return;
      if (e.code !== 'EEXIST') throw e;
    }
  }
}

export function giveInodesBack(fill) {
  for (const f of fs.readdirSync(fill)) fs.rmSync(path.join(fill, f));
}

// Lets the replies of POST /api/updates through, but loses the next one
// once asked (the office has stored the batch; the phone never hears of
// it), running BEFORE first. Counts the replies lost.
export async function replyLoser(page) {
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

// Replies lost on the way back (the office has stored the update): the page
// sends the update again, and the office, which knows its uid, stores the
// photos its row lacks or names them as left. An update with three photos
// saved while the office could not write one more file (FILL is on its
// data folder's file system): sent again while it still cannot, the photos
// stay on the phone and arrive on a tap once it can. Another, whose photos
// the office can write again by the time it is sent again, gets them stored
// with it.
export async function lostReply(browser, link, shots, fill) {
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
