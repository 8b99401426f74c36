// The notice that tells how a send ended, on a phone's small screen, and
// what it tells of a send the office stored nothing of (a road of
// phone_page_run.js).
import path from 'node:path';
import { NOT_JPEG, check, jpegData, notice, openPaired, queued, sendQueued, waitText } from './phone_driver.js';

// What the office says of an update with nothing it took in its first twelve
// photos, after the point that says what becomes of the later ones.
const LATER_PHOTOS = 'فضلت على الموبايل وهتتبعت تاني لوحدها';

// A small PNG made by the browser itself, as a data URL: a photo the office
// never takes.
function pngData(page) {
  return page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 16;
    c.height = 16;
    return c.toDataURL('image/png');
  });
}

// Where the notice lies on the screen: its box and its first line's, as it
// comes, and once its list of reasons is scrolled to its end, its first
// line's again, the list's and the last reason's; whether the list scrolls.
function placeOf(page) {
  return page.$eval('#toast', (t) => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom };
    };
    const list = t.querySelector('ul');
    const shown = { notice: box(t), head: box(t.querySelector('.head')) };
    list.scrollTop = list.scrollHeight;
    return {
      screen: window.innerHeight,
      scrolls: list.scrollHeight > list.clientHeight + 1,
      shown,
      scrolled: { head: box(t.querySelector('.head')), list: box(list), last: box(list.lastElementChild) },
    };
  });
}

// A send of many reasons on a screen of WIDTH x HEIGHT: records of activity
// ACT of project PROJECT named NAME-…, one stored whose two photos the
// office never takes, the others refused, each for an activity of a long
// name of its own, so that REASONS reasons are listed under the count. The
// notice stands whole on the screen, its count at its top; the reasons
// scroll inside it, under the count, to the last.
async function manyReasons(page, project, act, { width, height, reasons, name }) {
  await page.setViewport({ width, height });
  const png = await pngData(page);
  const record = (uid, actId, photos) => ({
    uid,
    project_id: Number(project),
    act_id: actId,
    at: '2026-01-02 10:00',
    pct: 0.5,
    start: null,
    finish: null,
    note: null,
    photos,
  });
  // Two reasons from the stored record's photos; the first refusal goes
  // with the count.
  const records = [record(`${name}-stored`, act, [png, 'data:image/jpeg;base64,@@@@'])];
  for (let i = 1; i <= reasons - 1; i++)
    records.push(
      record(
        `${name}-${i}`,
        `نشاط رقم ${i} من أعمال المرحلة اللي مش موجودة في المشروع ده خالص، واتشالت من الجدول من زمان وماحدش رجّعها`,
        [],
      ),
    );
  await sendQueued(page, records);
  await waitText(page, '#toast', NOT_JPEG, 10000);
  const told = await notice(page);
  check(told.head.startsWith(`اتبعت 1 — ${reasons - 1} اترفض: `), `the count is not told first: ${told.head}`);
  check(told.items.length === reasons, `${told.items.length} reasons listed, not ${reasons}`);
  const at = await placeOf(page);
  const where = `${width}x${height}: ${JSON.stringify(at)}`;
  check(at.shown.notice.top >= 0 && at.shown.notice.bottom <= at.screen, `the notice leaves the screen: ${where}`);
  check(at.scrolls, `the reasons do not outgrow the screen here: ${where}`);
  check(at.shown.head.top >= at.shown.notice.top && at.shown.head.bottom <= at.screen, `the count is cut: ${where}`);
  check(at.scrolled.head.top === at.shown.head.top, `the count moved with the reasons: ${where}`);
  check(at.scrolled.list.top >= at.scrolled.head.bottom, `the reasons scroll over the count: ${where}`);
  check(
    at.scrolled.last.bottom <= at.scrolled.list.bottom + 1 && at.scrolled.last.bottom <= at.screen,
    `the last reason is not reached: ${where}`,
  );
}

// The send notice on a phone held upright (360 x 740, twelve reasons) and
// on its side (740 x 360, eight reasons). Then an update of photos alone,
// none of its first twelve one the office takes (PNGs) and a JPEG after
// them: the office stores nothing, and the notice says so, with no check
// mark: how many updates stayed on the phone, and why; the page keeps the
// update with the JPEG alone, and once its hold is over sends it by itself.
// Gives the JPEG, for the office to find it stored.
export async function sendNotice(browser, link, shots, project) {
  const page = await openPaired(browser, link);
  const act = await page.$eval('.row[data-act]', (e) => e.dataset.act);
  await manyReasons(page, project, act, { width: 360, height: 740, reasons: 12, name: 'upright' });
  await page.screenshot({ path: path.join(shots, 'phone-notice-upright.png') });
  await manyReasons(page, project, act, { width: 740, height: 360, reasons: 8, name: 'side' });
  await page.screenshot({ path: path.join(shots, 'phone-notice-side.png') });

  await page.setViewport({ width: 360, height: 740 });
  const png = await pngData(page);
  const jpeg = await jpegData(page, '#4a8');
  const twelve = {
    uid: 'twelve',
    project_id: Number(project),
    act_id: act,
    at: '2026-01-02 10:00',
    pct: null,
    start: null,
    finish: null,
    note: null,
    photos: [...Array(12).fill(png), jpeg],
  };
  await sendQueued(page, [twelve]);
  await waitText(page, '#toast', LATER_PHOTOS, 10000);
  const told = await notice(page);
  check(told.mark === '23f3' && !told.head.includes('\u2714'), `not told as waiting: ${JSON.stringify(told)}`);
  check(told.head.trim().startsWith('ماتسجلش ولا تحديث — 1 فضل على الموبايل: '), `not what happened: ${told.head}`);
  check(
    told.items.length === 1 && told.items[0].text.startsWith(`12 صور: ${NOT_JPEG}`),
    `the dropped photos are not listed: ${JSON.stringify(told.items)}`,
  );
  await page.screenshot({ path: path.join(shots, 'phone-nothing-stored.png') });
  const kept = (await queued(page)).find((r) => r.uid === 'twelve');
  check(
    kept && kept.uid === 'twelve' && kept.photos.length === 1 && kept.photos[0] === jpeg && !kept.refused,
    `the later photo is not kept alone: ${JSON.stringify(kept && { ...kept, photos: kept.photos.length })}`,
  );
  check(kept.held_until > Date.now(), 'the later photo is not held');
  // The hold over: the page sends it by itself.
  await page.evaluate(
    (uid) =>
      new Promise((resolve, reject) => {
        const req = indexedDB.open('orvel', 1);
        req.onsuccess = () => {
          const store = req.result.transaction('queue', 'readwrite').objectStore('queue');
          const get = store.get(uid);
          get.onsuccess = () => {
            const put = store.put({ ...get.result, held_until: Date.now() - 1 });
            put.onsuccess = () => resolve();
            put.onerror = () => reject(put.error);
          };
          get.onerror = () => reject(get.error);
        };
        req.onerror = () => reject(req.error);
      }),
    kept.uid,
  );
  await sendQueued(page, []);
  await waitText(page, '#toast', 'اتبعت 1 تحديث لأورفل', 10000);
  check(
    (await queued(page)).every((r) => r.uid !== 'twelve'),
    'the later photo stayed queued',
  );
  return { photo: jpeg.slice(jpeg.indexOf(',') + 1) };
}
