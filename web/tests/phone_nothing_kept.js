// Records with nothing the office keeps, and the photos it never takes,
// told on the phone (a road of phone_page_run.js).
import path from 'node:path';
import {
  NEVER_TAKEN,
  NOTHING,
  NOT_JPEG,
  PCT_RANGE,
  UNREADABLE,
  check,
  jpegData,
  notice,
  openPaired,
  queued,
  sendQueued,
  waitText,
} from './phone_driver.js';

// Photos the office never takes and records with nothing it keeps, queued
// for activity of project PROJECT: a record with progress, a PNG, a JPEG
// over 8 MiB and a good JPEG is stored with its good photo, and both photos
// it drops are named; records whose photos are all refused (a PNG, a JPEG
// of 99 bytes) or whose note is only white space, and that say nothing
// else, are dropped, said why.
export async function nothingKept(browser, link, shots, project) {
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
