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
//   node tests/phone_page_run.js --notice LINK SHOTS_DIR PROJECT   the send notice on small screens
//
// Prints one line of JSON: {"ok": true, ...} or {"ok": false, "error": ...}.
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';
import { appMode } from './phone_app_mode.js';
import { bench } from './phone_bench.js';
import { blankNotesRoad } from './phone_blank_notes.js';
import { busy } from './phone_busy.js';
import { mainRoad } from './phone_main_road.js';
import { nothingKept } from './phone_nothing_kept.js';
import { sendNotice } from './phone_notice.js';
import { copied, twoTabs, uidTaken } from './phone_other_senders.js';
import { lostReply, photosKept, photosLeft } from './phone_photos_waiting.js';
import { refused } from './phone_refused.js';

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
    '--notice',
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
      '--notice': () => sendNotice(browser, arg, shots, act),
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
