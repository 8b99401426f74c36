// Notes that show no character, judged by the phone page's form (a road of
// phone_page_run.js).
import path from 'node:path';
import { blankNotes, pageBlankSource } from './site_blank.js';
import { check, openPaired, queued, waitText } from './phone_driver.js';

// Notes that show no character. Typed alone into the real form, a
// right-to-left mark is nothing to save. Then every note of the table the
// office is held to, saved offline: the page keeps (and sends once the
// network returns) exactly those it does not find blank. Gives how the form
// judged each, and the code points the function the form judges with finds
// blank, in ranges, as Chromium runs it, for the office to compare with its
// own.
export async function blankNotesRoad(browser, link, shots) {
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

  const ranges = await page.evaluate((code) => {
    const blank = (0, eval)(code);
    const out = [];
    for (let c = 0; c <= 0x10ffff; c++) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      if (!blank(String.fromCodePoint(c))) continue;
      const last = out[out.length - 1];
      if (last && last[1] === c - 1) last[1] = c;
      else out.push([c, c]);
    }
    return out;
  }, pageBlankSource().code);
  return { judged, ranges };
}
