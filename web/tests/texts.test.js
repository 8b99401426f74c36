// What the user reads: Arabic sentences for every failure, left-to-right
// runs isolated inside Arabic text, and every time on this computer's clock
// (the tests run with TZ=Asia/Kuwait, three hours ahead of UTC).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { hasRtl, isolateText, ltrRuns } from '../lib/bidi.js';
import { epochNode, epochTime, shownTime, timeNode } from '../lib/clock.js';
import { userMessage } from '../lib/errors.js';

test('the failures that carry outside words read as Arabic, the words kept as a detail', () => {
  const cases = [
    // a JSON paste, as the villa model's reader reports it
    [
      'الملف ليس JSON صحيحاً: key must be a string at line 1 column 2',
      'الملف ليس JSON صحيحاً',
      'key must be a string at line 1 column 2',
    ],
    // the bare reader's words (a stored text read back)
    ['key must be a string at line 1 column 2', 'النص ليس JSON صحيحاً.', 'key must be a string at line 1 column 2'],
    // the assistant with the network down
    [
      'مفيش اتصال بالإنترنت أو بـ api.example.com: Could not resolve host: api.example.com',
      'مفيش اتصال بالإنترنت أو بـ api.example.com',
      'Could not resolve host: api.example.com',
    ],
    ['Could not resolve host: office.local', 'تعذّر الاتصال بالشبكة', 'Could not resolve host: office.local'],
    // a busy database
    ['database is locked', 'قاعدة البيانات مشغولة', 'database is locked'],
    ['تعذّر حفظ النسخة: database is locked', 'تعذّر حفظ النسخة', 'database is locked'],
    ['تعذّرت قراءة الملف: No such file or directory', 'تعذّرت قراءة الملف', 'No such file or directory'],
    ['Command villa_model_save not found', 'هذا الأمر غير متاح', 'Command villa_model_save not found'],
    // an argument the program could not read, on the office route and locally
    [
      'معامل «step»: invalid type: string "abc", expected i64',
      'قيمة «step» التي وصلت إلى الأمر ليست بالشكل المطلوب.',
      'invalid type: string "abc", expected i64',
    ],
    [
      'invalid args `step` for command `undo_redo`: invalid type: string "abc", expected i64',
      'البيانات التي وصلت إلى الأمر ليست بالشكل المطلوب.',
      'invalid args `step` for command `undo_redo`: invalid type: string "abc", expected i64',
    ],
    [
      "Cannot read properties of undefined (reading 'x')",
      'حدث خطأ غير متوقع.',
      "Cannot read properties of undefined (reading 'x')",
    ],
    ['', 'حدث خطأ غير متوقع.', null],
    // Arabic texts with codes and values stay whole
    ['عمود بمحور غير معروف أو مقاس غلط: ["Z","1"]', 'عمود بمحور غير معروف أو مقاس غلط: ["Z","1"]', null],
    ['الكود V-101 مستخدم في مشروع آخر', 'الكود V-101 مستخدم في مشروع آخر', null],
    ['المفتاح مرفوض (401) — اتأكد إنه صح ولسه شغال', 'المفتاح مرفوض (401) — اتأكد إنه صح ولسه شغال', null],
  ];
  for (const [raw, start, detail] of cases) {
    const m = userMessage(new Error(raw));
    assert.ok(m.text.startsWith(start), `${raw} → ${m.text}`);
    assert.ok(hasRtl(m.text), m.text);
    assert.equal(m.detail, detail, raw);
  }
  assert.equal(userMessage('database is locked').detail, 'database is locked', 'a text as well as an error');
});

test('codes, paths, dates and key hints inside Arabic are cut out as left-to-right runs', () => {
  const runs = (text) => (ltrRuns(text) ?? []).filter((p) => p.ltr).map((p) => p.text);
  const cases = [
    ['✔ استُورد المشروع V-101-2 — 884 نشاط، النهاية 01/03/2025', ['V-101-2', '01/03/2025']],
    ['حُفظ في /tmp/x y/v101.cvproj/', ['/tmp/x y/v101.cvproj/']],
    ['المفتاح المحفوظ …wxyz.', ['…wxyz']],
    ['مشروع أورفل (*.cvproj)', ['*.cvproj']],
    ['تصدير بريمافيرا (XER)…', ['XER']],
    ['«V-101» فيلا', ['V-101']],
    ['بـ ODA File Converter المتسطّب', ['ODA File Converter']],
    ['الفرق -3 أيام، 30 يوماً', ['-3']],
    ['نشاط 884', []],
    ['التنظيف النهائي لـ{BF}', ['BF']],
    ['كل شيء عربي', []],
    // Names from files: a Latin name is one run with its numbers and brackets.
    ['Duration 0%', ['Duration 0%']],
    ['Task 1', ['Task 1']],
    ['المصدر MS Project (XML)', ['MS Project (XML)']],
    // A closing bracket the run opened does not end it; one opened outside it does.
    ['المصدر MS Project (XML) Task 1', ['MS Project (XML) Task 1']],
    ['الجدول [A1] B2 جاهز', ['A1', 'B2']],
    ['(XER) Task 1', ['XER', 'Task 1']],
    ['نشاط A1 (FS)) B2', ['A1 (FS)', 'B2']],
    // A relation reads in its own order, the arrow between its ends.
    ['✔ أُضيفت العلاقة: A1 → A2 (FS)', ['A1 → A2 (FS)']],
    ['حُدّثت العلاقة: A1 → A2 (SS +1)', ['A1 → A2 (SS +1)']],
    ['(SS +1)', ['SS +1']],
    // Text the program isolated already is kept whole, Arabic inside and all.
    ['✔ حُفظ ملف حصر في \u2066/home/u/حصر فيلا.ohx\u2069', ['\u2066/home/u/حصر فيلا.ohx\u2069']],
    ['15/12/2026 08:30', ['15/12/2026', '08:30']],
  ];
  for (const [text, want] of cases) assert.deepEqual(runs(text), want, text);
  // The pieces give back the text.
  const text = 'استُورد المشروع V-101-2 — 884 نشاط';
  assert.equal(
    ltrRuns(text)
      .map((p) => p.text)
      .join(''),
    text,
  );
  assert.equal(isolateText('V-101 — فيلا'), '\u2068V-101\u2069 — فيلا');
  assert.equal(isolateText('V-101 — Villa'), 'V-101 — Villa');
});

test('every time on the computer clock, whatever form the program keeps it in', () => {
  const cases = [
    ['2026-12-14 17:53:02', 'utc', '14/12/2026 20:53'],
    ['2026-12-31 22:10:00', 'utc', '01/01/2027 01:10'],
    ['2026-12-14 20:53:02', 'local', '14/12/2026 20:53'],
    ['2026-12-14 20:53', 'utc+3', '14/12/2026 20:53'],
    ['لا وقت', 'utc', 'لا وقت'],
    [null, 'utc', ''],
  ];
  for (const [text, zone, want] of cases) assert.equal(shownTime(text, zone), want, `${text} ${zone}`);
  assert.equal(epochTime(Date.UTC(2026, 11, 14, 17, 53) / 1000), '14/12/2026 20:53');
  assert.equal(epochTime(0), '—');
});

test('a time among Arabic words keeps its day before its hours', () => {
  // No DOM under node: only what the elements are built from is checked.
  const seen = [];
  globalThis.document ??= {
    createElement: (tag) => {
      const el = {
        tag,
        attrs: {},
        kids: [],
        setAttribute: (k, v) => (el.attrs[k] = v),
        append: (...k) => el.kids.push(...k),
        hasAttribute: (k) => k in el.attrs,
        tagName: tag.toUpperCase(),
      };
      seen.push(el);
      return el;
    },
    createTextNode: (data) => ({ data }),
  };
  globalThis.Node ??= class {};
  const el = timeNode('2026-12-15 21:43:05');
  assert.equal(el.attrs.dir, 'ltr');
  assert.deepEqual(
    el.kids.map((k) => k.data),
    ['15/12/2026 21:43'],
  );
  assert.equal(epochNode(0).kids[0].data, '—');
});
