// An update the office refuses, kept on the phone until it is edited or
// discarded (a road of phone_page_run.js).
import fs from 'node:fs';
import path from 'node:path';
import { CONNECTED, check, jpegFile, openPaired, queued, waitText } from './phone_driver.js';

// An update the server refuses (the inspection gate, for activity ACT):
// it stays on the phone with its photo, marked with the reason worded for
// the phone, across a reload; edited, it is sent and taken; refused again,
// it can be discarded.
export async function refused(browser, link, shots, act) {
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
