// The page's own checks of a form's fields, in Arabic: the browser's
// bubbles ("Fill out this field", "Value must be …") follow the system's
// language and are never shown. Each field says what it needs by its
// attributes (required, min, max, step, maxlength); the messages name the
// field by its label.
//
// No DOM here beyond the fields' own properties, so that the wording can be
// tested under Node.

// What FIELD lacks, as a sentence; null when it is fine. VALIDITY is the
// field's ValidityState; LABEL the field's name as the form shows it.
export function fieldMessage(validity, label, { min, max } = {}) {
  const name = label ? `«${label}»` : 'هذا الحقل';
  if (validity.valueMissing) return label ? `الحقل ${name} مطلوب` : 'هذا الحقل مطلوب';
  if (validity.badInput) return `${name}: اكتب رقماً`;
  if (validity.rangeUnderflow) return `${name}: أقل قيمة مسموحة ${min}`;
  if (validity.rangeOverflow) return `${name}: أكبر قيمة مسموحة ${max}`;
  if (validity.stepMismatch) return `${name}: اكتب رقماً صحيحاً`;
  if (validity.valid === false) return `${name}: القيمة غير صحيحة`;
  return null;
}

// Whether a text field holds only blanks: "required" takes "  " as filled.
export const onlyBlanks = (value) => typeof value === 'string' && value !== '' && value.trim() === '';
