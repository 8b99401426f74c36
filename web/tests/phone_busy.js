// The phone page against a site server busy with the phone's own batch (a
// road of phone_page_run.js).
import net from 'node:net';
import path from 'node:path';
import { CONNECTED, check, openPaired, waitText } from './phone_driver.js';

// Resolves once what SOCKET has received includes TEXT; rejects when it
// has not within TIMEOUT or the socket ends first.
export function received(socket, text, timeout = 30000) {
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
export async function busy(browser, link, shots) {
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
