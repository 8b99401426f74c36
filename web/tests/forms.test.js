// The page's own checks of a form's fields, in Arabic, and which of the
// program's answers end the page's sign-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fieldMessage, onlyBlanks } from '../lib/checks.js';
import { CLOSING, SESSION_OVER, endsSignIn } from '../lib/session.js';

test('a field that lacks something says so in Arabic, by its label', () => {
  const fine = { valid: true };
  const cases = [
    [{ valueMissing: true, valid: false }, 'رقم المشروع', {}, 'الحقل «رقم المشروع» مطلوب'],
    [{ valueMissing: true, valid: false }, '', {}, 'هذا الحقل مطلوب'],
    [{ badInput: true, valid: false }, 'المدة (يوم عمل)', {}, '«المدة (يوم عمل)»: اكتب رقماً'],
    [{ rangeUnderflow: true, valid: false }, 'عدد النسخ', { min: '1', max: '365' }, '«عدد النسخ»: أقل قيمة مسموحة 1'],
    [{ rangeOverflow: true, valid: false }, 'عدد النسخ', { min: '1', max: '365' }, '«عدد النسخ»: أكبر قيمة مسموحة 365'],
    [{ stepMismatch: true, valid: false }, 'الخطوة', {}, '«الخطوة»: اكتب رقماً صحيحاً'],
    [{ patternMismatch: true, valid: false }, 'الكود', {}, '«الكود»: القيمة غير صحيحة'],
    [fine, 'الاسم', {}, null],
  ];
  for (const [validity, label, limits, want] of cases) assert.equal(fieldMessage(validity, label, limits), want);
  // Blanks alone fill no required field.
  assert.equal(onlyBlanks('   '), true);
  assert.equal(onlyBlanks(''), false, 'empty is missing already');
  assert.equal(onlyBlanks(' V-1 '), false);
});

test('only the program saying the session is over ends the sign-in; its closing text does not', () => {
  for (const text of SESSION_OVER) assert.equal(endsSignIn(text), true, text);
  // A session another computer's sign-in under this pairing ended.
  assert.equal(
    endsSignIn(
      'الجلسة دي انتهت لأن حد دخل بربط الجهاز ده من جهاز تاني — يظهر إن فولدر بيانات أورفل اتنسخ على جهاز تاني وبيشتغل بنفس الربط. ادخل تاني، واربط كل جهاز لوحده: من شاشة الدخول «تغيير» ← اربطه تاني بكود جديد',
    ),
    true,
  );
  assert.equal(endsSignIn(CLOSING), false);
  assert.equal(
    endsSignIn('الجهاز الرئيسي مش متاح — اتأكد إنه شغال وإن أورفل مفتوح عليه، وإن الجهازين على نفس شبكة المكتب'),
    false,
  );
});

// --- what the user typed, and when it counts as unsaved ----------------------

// A page of fields, enough for lib/unsaved.js's record: elements with a
// parent, forms with their fields, and the document they hang from.
function page() {
  let root = null;
  const node = (props, parent = root) => {
    const n = {
      ...props,
      parent,
      children: [],
      get isConnected() {
        let p = this;
        while (p.parent) p = p.parent;
        return p === root;
      },
      contains(other) {
        for (let p = other; p; p = p.parent) if (p === this) return true;
        return false;
      },
      querySelector(sel) {
        const id = sel.match(/^form\[id="(.+)"\]$/)[1];
        const walk = (n) => (n.tag === 'form' && n.id === id ? n : n.children.map(walk).find(Boolean));
        return this.children.map(walk).find(Boolean) ?? null;
      },
    };
    parent?.children.push(n);
    return n;
  };
  root = node({ tag: 'document' }, null);
  const form = (id, parent) => {
    const f = node({ tag: 'form', id }, parent);
    Object.defineProperty(f, 'elements', {
      get: () => {
        const out = [];
        const walk = (n) => n.children.forEach((c) => (c.tag === 'field' ? out.push(c) : walk(c)));
        walk(f);
        return out;
      },
    });
    return f;
  };
  const field = (f, name, type = 'text', value = '') => {
    const x = node({ tag: 'field', name, type, value, checked: false, matches: () => true }, f);
    x.form = f;
    return x;
  };
  const detach = (n) => {
    n.parent.children.splice(n.parent.children.indexOf(n), 1);
    n.parent = null;
  };
  return { root, node, form, field, detach };
}

test('a field counts as unsaved only once the user changed it, and until it holds what it held', async () => {
  const { inputRecord } = await import('../lib/unsaved.js');
  // Each case acts on a form with a text field T (holding "10"), a
  // checkbox C and the radios R1 (checked), R2; then asks whether it holds
  // unsaved input.
  const cases = [
    ['nothing done', () => {}, false],
    ['typed', (r, f) => (r.about(f.t), (f.t.value = '20'), r.changed(f.t)), true],
    [
      'typed back',
      (r, f) => (r.about(f.t), (f.t.value = '20'), r.changed(f.t), (f.t.value = '10'), r.changed(f.t)),
      false,
    ],
    // A paste from the context menu, a drop, an input method: the change
    // comes with no key or press before it.
    ['changed with nothing before', (r, f) => ((f.t.value = '20'), r.changed(f.t)), true],
    ['pressed, then filled by the program', (r, f) => (r.about(f.t), (f.t.value = '99')), false],
    ['filled by the program, then typed back', (r, f) => ((f.t.value = '99'), r.about(f.t), r.changed(f.t)), false],
    [
      'pressed, filled by the program, then typed',
      (r, f) => (r.about(f.t), (f.t.value = '9'), r.about(f.t), (f.t.value = '9x'), r.changed(f.t)),
      true,
    ],
    ['a box ticked', (r, f) => (r.about(f.c), (f.c.checked = true), r.changed(f.c)), true],
    [
      'a box ticked and cleared',
      (r, f) => (
        r.about(f.c),
        (f.c.checked = true),
        r.changed(f.c),
        r.about(f.c),
        (f.c.checked = false),
        r.changed(f.c)
      ),
      false,
    ],
    [
      'the other radio chosen',
      (r, f) => (r.about(f.r2), (f.r1.checked = false), (f.r2.checked = true), r.changed(f.r2)),
      true,
    ],
    [
      'the other radio chosen, then the first again',
      (r, f) => {
        r.about(f.r2);
        [f.r1.checked, f.r2.checked] = [false, true];
        r.changed(f.r2);
        r.about(f.r1);
        [f.r1.checked, f.r2.checked] = [true, false];
        r.changed(f.r1);
      },
      false,
    ],
    [
      'typed in a field the program took away',
      (r, f, p) => (r.about(f.t), (f.t.value = '20'), r.changed(f.t), p.detach(f.form)),
      false,
    ],
    [
      'a refused save',
      (r, f) => (r.about(f.t), (f.t.value = '20'), r.changed(f.t), r.saved(f.form, r.sending(f.form), false)),
      true,
    ],
    [
      'a save that went through',
      (r, f) => (r.about(f.t), (f.t.value = '20'), r.changed(f.t), r.saved(f.form, r.sending(f.form), true)),
      false,
    ],
    [
      'typed again while the save was on its way',
      (r, f) => {
        r.about(f.t);
        f.t.value = '20';
        r.changed(f.t);
        const mark = r.sending(f.form);
        f.c.checked = true;
        r.changed(f.c);
        r.saved(f.form, mark, true);
      },
      true,
    ],
  ];
  for (const [name, act, unsaved] of cases) {
    const p = page();
    const f = { form: p.form('f') };
    f.t = p.field(f.form, 't', 'text', '10');
    f.c = p.field(f.form, 'c', 'checkbox');
    f.r1 = p.field(f.form, 'r', 'radio');
    f.r2 = p.field(f.form, 'r', 'radio');
    f.r1.checked = true;
    const record = inputRecord();
    act(record, f, p);
    assert.equal(record.holds(p.root), unsaved, name);
  }
});

test('a part drawn again keeps what was typed in the forms a save did not send', async () => {
  const { inputRecord } = await import('../lib/unsaved.js');
  const p = page();
  const record = inputRecord();
  // The panel: a duration form and a link form, both typed in; the
  // duration is saved, and the save draws the panel again.
  const panel = p.node({ tag: 'section' });
  const dur = p.field(p.form('duration-form', panel), 'dur', 'text', '10');
  const other = p.field(p.form('relation-form', panel), 'other', 'text', '');
  for (const [f, v] of [
    [dur, '20'],
    [other, 'A1050'],
  ]) {
    record.about(f);
    f.value = v;
    record.changed(f);
  }
  const mark = record.sending(dur.form);
  for (const part of [...panel.children]) p.detach(part);
  const newDur = p.field(p.form('duration-form', panel), 'dur', 'text', '20');
  const newOther = p.field(p.form('relation-form', panel), 'other', 'text', '');
  const moved = record.redrawn(p.root);
  record.saved(dur.form, mark, true);
  assert.equal(newOther.value, 'A1050', 'the link form keeps what was typed');
  assert.equal(newDur.value, '20', 'the saved form shows what was saved');
  assert.deepEqual(moved, [[other.form, newOther.form]], 'the link form stands for the one before');
  assert.equal(record.holds(panel), true, 'and what was carried is still unsaved');
  record.about(newOther);
  newOther.value = '';
  record.changed(newOther);
  assert.equal(record.holds(panel), false, 'typed back to what the new panel held');
});

test('what the user let go of, or what nothing stands in for, is never drawn again', async () => {
  const { inputRecord } = await import('../lib/unsaved.js');
  // Each case types in a form "f" under a part, takes the part's form away
  // and draws one of the same id in its place; DROP acts before.
  const cases = [
    ['drawn again', () => {}, '20', true],
    ['let go of, then drawn for something else', (r, part) => r.forget(part), '', false],
  ];
  for (const [name, drop, value, unsaved] of cases) {
    const p = page();
    const record = inputRecord();
    const part = p.node({ tag: 'section' });
    const t = p.field(p.form('f', part), 't', 'text', '');
    record.about(t);
    t.value = '20';
    record.changed(t);
    drop(record, part);
    p.detach(t.form);
    const again = p.field(p.form('f', part), 't', 'text', '');
    record.redrawn(p.root);
    assert.equal(again.value, value, name);
    assert.equal(record.holds(part), unsaved, name);
  }
  // Taken away with nothing in its place: a form of that id drawn later
  // (another screen's) starts empty.
  const p = page();
  const record = inputRecord();
  const t = p.field(p.form('f'), 't', 'text', '');
  record.about(t);
  t.value = '20';
  record.changed(t);
  p.detach(t.form);
  assert.deepEqual(record.redrawn(p.root), []);
  const later = p.field(p.form('f'), 't', 'text', '');
  record.redrawn(p.root);
  assert.equal(later.value, '', 'nothing carried into a later form');
});

test("what the user typed after a press outlives whatever the press's answer sets", async () => {
  const { inputRecord } = await import('../lib/unsaved.js');
  const type = (r, f, v) => (r.about(f), (f.value = v), r.changed(f));
  // Each case: the name (holding "V") is typed "V I4" and pressed; MEANWHILE
  // acts while the save is on its way; then the save ends (OK). What the
  // field shows, whether a dialog round the form stays open at the save's
  // close (newer), what the end says was stored of a field changed since,
  // and whether the form holds unsaved input.
  const cases = [
    ['nothing typed since', () => {}, true, { value: 'V I4', newer: false, kept: [], unsaved: false }],
    [
      'typed since',
      (r, f) => type(r, f, 'V I4 xyz'),
      true,
      { value: 'V I4 xyz', newer: true, kept: ['V I4'], unsaved: true },
    ],
    [
      'typed since, then the save shows what it stored',
      (r, f) => (type(r, f, 'V I4 xyz'), (f.value = 'V I4')),
      true,
      { value: 'V I4 xyz', newer: true, kept: ['V I4'], unsaved: true },
    ],
    [
      'typed since, and back to what was sent',
      (r, f) => (type(r, f, 'V I4 x'), type(r, f, 'V I4')),
      true,
      { value: 'V I4', newer: false, kept: [], unsaved: false },
    ],
    [
      'typed since, the save refused',
      (r, f) => type(r, f, 'V I4 xyz'),
      false,
      { value: 'V I4 xyz', newer: true, kept: [], unsaved: true },
    ],
  ];
  for (const [name, meanwhile, ok, want] of cases) {
    const p = page();
    const dialog = p.node({ tag: 'dialog' });
    const form = p.form('f', dialog);
    const t = p.field(form, 'name', 'text', 'V');
    const record = inputRecord();
    type(record, t, 'V I4');
    const press = record.sending(form);
    meanwhile(record, t);
    const newer = record.newer(dialog);
    const kept = record.saved(form, press, ok);
    assert.deepEqual(
      { value: t.value, newer, kept: kept.map((k) => k.sent), unsaved: record.holds(dialog) },
      want,
      name,
    );
  }
});

test('a refusal lives as long as the input it refused, whatever is typed beside it', async () => {
  const { inputStands, refusedInput } = await import('../lib/unsaved.js');
  // Each case: a link form (other "Z9999", lag "9") refused with TEXT, the
  // page naming the fields NAMED; then CHANGE acts on it: whether the
  // refused input stands.
  const cases = [
    ['quoted value, nothing changed', 'النشاط «\u2068Z9999\u2069» غير موجود', null, () => {}, true],
    ['quoted value, the lag typed', 'النشاط «Z9999» غير موجود', null, (f) => (f.lag.value = '91'), true],
    ['quoted value, typed away', 'النشاط «Z9999» غير موجود', null, (f) => (f.other.value = 'Z999'), false],
    ['the field named, another typed', 'تاريخ غير صحيح', ['other'], (f) => (f.lag.value = '1'), true],
    ['the field named, typed away', 'تاريخ غير صحيح', ['other'], (f) => (f.other.value = ''), false],
    ['nothing named, any field typed', 'العلاقة تصنع حلقة', null, (f) => (f.lag.value = '1'), false],
    [
      'drawn again with the refused value',
      'النشاط «Z9999» غير موجود',
      null,
      (f, p) => (p.detach(f.form), (f.form = p.form('link')), p.field(f.form, 'other', 'text', 'Z9999')),
      true,
    ],
    [
      'drawn again without it',
      'النشاط «Z9999» غير موجود',
      null,
      (f, p) => (p.detach(f.form), (f.form = p.form('link')), p.field(f.form, 'other', 'text', '')),
      false,
    ],
  ];
  for (const [name, text, named, change, stands] of cases) {
    const p = page();
    const form = p.form('link');
    const f = { form, other: p.field(form, 'other', 'text', 'Z9999'), lag: p.field(form, 'lag', 'number', '9') };
    const input = refusedInput(
      form,
      text,
      named?.map((n) => f[n]),
    );
    change(f, p);
    assert.equal(inputStands(input, f.form), stands, name);
  }
});

test('each save is judged by its own calls, whatever the other forms and calls do meanwhile', async () => {
  const { saveRecord } = await import('../lib/unsaved.js');
  // A call as lib/call.js makes it: it belongs to the save whose handler
  // runs as it starts, and its answer or refusal comes when the test says.
  const calls = (record) => {
    const open = [];
    const start = () =>
      new Promise((resolve) => {
        const save = record.owner();
        open.push((ok) => {
          if (ok) record.answered(save);
          else record.refused(save);
          resolve(ok);
        });
      });
    const answer = (n, ok) => open[n](ok);
    return { start, answer };
  };
  const tick = () => new Promise((r) => setImmediate(r));
  // Whether the save RUN makes went through, as a form asks once its handler
  // has ended; a handler that throws rejects.
  const judged = (record, run) => {
    const save = record.judge(run);
    return Promise.resolve(save.ran).then(
      () => save.end(),
      (e) => {
        save.end();
        throw e;
      },
    );
  };
  // Each case: handlers of the saves under way (given the calls), then the
  // answers in order ([call number, ok] or a check [-1, save] shown by
  // nobody), and whether each save went through.
  const cases = [
    ['one save answered', (c) => [() => c.start()], [[0, true]], [true]],
    ['one save refused', (c) => [() => c.start()], [[0, false]], [false]],
    [
      'one answered while another is refused at the same moment',
      (c) => [() => c.start(), () => c.start()],
      [
        [1, false],
        [0, true],
      ],
      [true, false],
    ],
    [
      'one that sends nothing while another call is answered',
      (c) => [async () => {}, () => c.start()],
      [[0, true]],
      [false, true],
    ],
    ["a call nobody's answered meanwhile", (c) => [async () => {}, null], [[0, true]], [false]],
    [
      "a refusal nobody's meanwhile (a later call of its own, maybe)",
      (c) => [() => c.start(), null],
      [
        [1, false],
        [0, true],
      ],
      [false],
    ],
    [
      'its own later call refused',
      (c) => [
        async () => {
          await c.start();
          await c.start();
        },
      ],
      [
        [0, true],
        [1, false],
      ],
      [false],
    ],
    [
      'its own later call answered',
      (c) => [
        async () => {
          await c.start();
          await c.start();
        },
      ],
      [
        [0, true],
        [1, true],
      ],
      [true],
    ],
  ];
  for (const [name, handlers, answers, through] of cases) {
    const record = saveRecord();
    const c = calls(record);
    const outcomes = [];
    for (const handler of handlers(c)) {
      if (handler) outcomes.push(judged(record, handler));
      else c.start(); // a call of nobody's: no save runs as it starts
    }
    for (const [n, ok] of answers) {
      await tick();
      c.answer(n, ok);
    }
    assert.deepEqual(await Promise.all(outcomes), through, name);
  }
  // A check the handler shows before it sends anything is its own refusal;
  // a handler that throws rejects.
  const record = saveRecord();
  const checked = judged(record, () => record.refused(record.owner()));
  const other = judged(record, () => Promise.resolve(record.answered(record.owner())));
  assert.deepEqual(await Promise.all([checked, other]), [false, true]);
  await assert.rejects(
    judged(record, () => Promise.reject(new Error('broken'))),
    /broken/,
  );
  await assert.rejects(
    judged(record, () => {
      throw new Error('at once');
    }),
    /at once/,
  );
  assert.equal(record.owner(), null, 'no save runs once its handler has returned');
});

test("the save answered last is the one whose handler goes on, until the page's next task", async () => {
  const { saveRecord } = await import('../lib/unsaved.js');
  const record = saveRecord();
  const seen = [];
  // Two forms' saves, each handler waiting for its answer and then telling
  // whose answer the page takes it to be going on with.
  const answers = [];
  const run = (form) =>
    record.judge(async () => {
      const save = record.owner();
      await new Promise((resolve) => answers.push(() => (record.answered(save), resolve())));
      seen.push([form, record.answering()?.form]);
    }, form);
  const a = run('a');
  const b = run('b');
  answers[1]();
  await b.ran;
  answers[0]();
  await a.ran;
  await new Promise((r) => setTimeout(r));
  seen.push(['later', record.answering()?.form ?? null]);
  assert.deepEqual(seen, [
    ['b', 'b'],
    ['a', 'a'],
    ['later', null],
  ]);
});

test('a save whose call waits for its outcome frees its form, and is judged by that outcome', async () => {
  const { saveRecord } = await import('../lib/unsaved.js');
  const tick = () => new Promise((r) => setImmediate(r));
  // The handler's call: its reply lost, told as unknown, and then its outcome.
  const lost = (record) => {
    let tell;
    const save = record.owner();
    const told = new Promise((r) => (tell = r));
    const run = (async () => {
      await tick();
      record.waits(save);
      const ok = await told;
      if (ok) record.answered(save);
      else record.refused(save);
    })();
    return { run, tell };
  };
  for (const [what, ok] of [
    ['landed', true],
    ['not run', false],
  ]) {
    const record = saveRecord();
    let call;
    const save = record.judge(() => (call = lost(record)).run);
    let freed = false;
    save.waits.then(() => (freed = true));
    await tick();
    await tick();
    assert.equal(freed, true, `${what}: the form is free while the outcome is awaited`);
    call.tell(ok);
    await save.ran;
    assert.equal(save.end(), ok, `${what}: judged by the outcome`);
  }
  // Landed, the save went through, whatever of nobody's is refused after
  // it (the screen read again while the session is over, say).
  {
    const record = saveRecord();
    const save = record.judge(() =>
      (async () => {
        const own = record.owner();
        await tick();
        record.waits(own);
        await tick();
        record.answered(own);
        record.landed(own);
        record.refused(null);
      })(),
    );
    await save.ran;
    assert.equal(save.end(), true, 'landed: judged by its outcome alone');
  }
  // A save answered at once never waits.
  const record = saveRecord();
  const save = record.judge(() => Promise.resolve(record.answered(record.owner())));
  let freed = false;
  save.waits.then(() => (freed = true));
  await save.ran;
  await tick();
  assert.equal(freed, false);
  assert.equal(save.end(), true);
});

test("every dialog's own «رجوع» leaves as its ✕ does, asking first", async () => {
  const { readdir, readFile } = await import('node:fs/promises');
  const screens = new URL('../screens/', import.meta.url);
  const closing = [];
  for (const name of await readdir(screens, { recursive: true })) {
    if (!name.endsWith('.js')) continue;
    const text = await readFile(new URL(name, screens), 'utf8');
    for (const m of text.matchAll(/(?:button\('رجوع'|submitRow\('[^']*'), (.*)$/gm))
      if (/\.close\(|navigate\(/.test(m[1])) closing.push(`${name}: ${m[0].trim()}`);
  }
  assert.deepEqual(closing, []);
});
