// Figures of the phone page's first list and its filtering (a road of
// phone_page_run.js).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// Figures: the first list of 1,150 activities and a keystroke's filtering,
// with the project list served by the test itself.
export async function bench(browser, shots) {
  const acts = Array.from({ length: 1150 }, (_, i) => ({
    id: `A${1000 + i}`,
    name: `نشاط رقم ${i} ${['حفر', 'صب', 'بلوك', 'لياسة', 'دهان'][i % 5]}`,
    dept: 'مدني',
    ps: 46000 + (i % 90),
    pf: 46005 + (i % 90),
    a_start: i % 3 ? 46000 : null,
    a_finish: null,
    actual: i % 3 ? 0.4 : 0,
    critical: i % 7 === 0,
    late: i % 11 === 0,
    done: false,
  }));
  const body = JSON.stringify({ projects: [{ id: 1, code: 'V-1', name: 'فيلا', data_date: 46000, acts }] });
  const pageText = fs.readFileSync(new URL('../site/index.html', import.meta.url), 'utf8');
  // Served over loopback HTTP as the site server would, so the figures hold
  // no round trips through the test's own control of the browser.
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/api/data') res.writeHead(200, { 'Content-Type': 'application/json' }).end(body);
    else if (url.pathname === '/') res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(pageText);
    else res.writeHead(404).end('{}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Each run is a new page load in a context of its own: a phone opening the
  // page for the first time, with nothing stored from the run before.
  const runs = [];
  let page;
  try {
    for (let i = 0; i < 5; i++) {
      if (page) await page.browserContext().close();
      const context = await browser.createBrowserContext();
      page = await context.newPage();
      await page.goto(`${origin}/?run=${i + 1}#t=${'ab'.repeat(24)}`, { waitUntil: 'load' });
      await page.waitForFunction(() => performance.getEntriesByName('orvel-list').length > 0);
      runs.push(
        await page.evaluate(() => {
          const mark = performance.getEntriesByName('orvel-list')[0].startTime;
          const nav = performance.getEntriesByType('navigation')[0];
          return { list: mark, responseEnd: nav.responseEnd };
        }),
      );
    }
  } finally {
    server.close();
  }
  // A keystroke's time includes laying the new list out.
  const keys = await page.evaluate(() => {
    const search = document.getElementById('search');
    const times = [];
    for (const text of ['ن', 'نش', 'نشا', 'نشاط', 'نشاط ر', 'نشاط رقم 1', 'صب', 'بلوك', '']) {
      const t0 = performance.now();
      search.value = text;
      search.dispatchEvent(new Event('input'));
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
    }
    return times;
  });
  await page.screenshot({ path: path.join(shots, 'phone-bench.png') });
  return {
    first_list_ms: runs.map((r) => Math.round(r.list - r.responseEnd)),
    first_list_from_navigation_ms: runs.map((r) => Math.round(r.list)),
    keystroke_ms: keys.map((t) => Math.round(t * 10) / 10),
  };
}
