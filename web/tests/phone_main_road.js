// The phone page's main road (phone_page_run.js): the page opened from the
// pairing LINK drops the token from the address, shows "connected" and the
// activity a phone started before; offline, an update with a photo waits in
// the queue and shows on its activity; when the network returns it is sent
// without a click.
import fs from 'node:fs';
import path from 'node:path';
import { CONNECTED, OFFLINE, check, jpegFile, waitText } from './phone_driver.js';

export async function mainRoad(browser, link, shots) {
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
