// The site app's copy of the phone page, paired in the page (a road of
// phone_page_run.js).
import fs from 'node:fs';
import path from 'node:path';
import { CONNECTED, check, waitText } from './phone_driver.js';

// The site app's copy of the page: loaded from the app's asset origin, it
// reaches the site server through the app's bridge (played here by Node:
// OrvelNet.request goes out as an HTTP request, its answer comes back
// through __on), and pairs from a pasted link.
export const ASSET_ORIGIN = 'https://appassets.androidplatform.net';

export async function appMode(browser, link, shots) {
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
