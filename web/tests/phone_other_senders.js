// One update met at the office under another sender: another phone's under
// its uid, another phone's copy, the same record from two tabs (roads of
// phone_page_run.js).
import fs from 'node:fs';
import path from 'node:path';
import {
  check,
  countReplies,
  jpegData,
  jpegFile,
  openPaired,
  queued,
  saveWithPhoto,
  sendEnded,
  waitFor,
  waitText,
} from './phone_driver.js';

// Another phone (its TOKEN) stores an update under the uid of the page's
// update just before the page's reaches the office. The page's update is
// not taken for that one: the page sends it again under a uid of its own,
// by itself, and it is stored.
export async function uidTaken(browser, link, shots, theirs) {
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
export async function storeAsOtherPhone(base, token, record) {
  const res = await fetch(`${base}/api/updates`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Orvel-Token': token },
    body: JSON.stringify({ updates: [record] }),
  });
  return (await res.json()).results?.[0];
}

// The bare Base64 of the photos of a queued record.
export const photoBytes = (record) => record.photos.map((p) => p.slice(p.indexOf(',') + 1));

// Another phone (its TOKEN) stores a copy of the page's update while it is
// still queued, word for word but with photos of its own. The page's update
// is not taken for that copy: it is sent again under a uid of its own and
// leaves the phone only once it is stored, with its photos.
export async function copied(browser, link, shots, theirs) {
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
export async function holdFirstReplies(pages) {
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

// Two tabs of one phone's page send the same queued record at once; each
// hears back after both have sent. Its uid held by another phone (its
// TOKEN): the record takes a uid of its own once, and is stored once. Its
// photo not written (FOLDER, the project's photo folder, made a file): the
// photo waits on the phone once, and is stored once when sent again.
export async function twoTabs(browser, link, shots, theirs, folder) {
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
