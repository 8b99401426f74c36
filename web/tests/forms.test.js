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
  assert.equal(endsSignIn(CLOSING), false);
  assert.equal(
    endsSignIn('الجهاز الرئيسي مش متاح — اتأكد إنه شغال وإن أورفل مفتوح عليه، وإن الجهازين على نفس شبكة المكتب'),
    false,
  );
});
