// The page's writes whose reply was lost on the way to the main device and
// whose outcome is not known yet. The linked program keeps each such write
// until the main device has answered for it, then tells the page, by the
// event "write-outcomes", what became of it: [{ cmd, args, press, outcome,
// ok?, err? }], OUTCOME one of "landed" (ok: its reply, when one was kept),
// "refused" (err), "not_run" and "unknown" (the record can no longer say).
// A write is known by the press that sent it alone (PRESS: one user action;
// a form's press sent again goes under it): one outcome answers every send
// of it. The same command with the same arguments under another press is
// another write, and an item told with no press (a write this page never
// named) is none of this page's.
// No imports: the page's tests run this under Node.

// Whether A and B are the same arguments (a form sent again unchanged): the
// same members at any depth, whatever their order, numbers compared as
// numbers; a member whose value is undefined is no member (it never reaches
// the program).
export function sameArgs(a, b) {
  if (typeof a === 'number' || typeof b === 'number') return typeof a === typeof b && Number(a) === Number(b);
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return a === b;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((x, i) => sameArgs(x, b[i]));
  const keys = (o) => Object.keys(o).filter((k) => o[k] !== undefined);
  const ka = keys(a);
  const kb = keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && sameArgs(a[k], b[k]));
}

// How many writes this page settled lately are remembered: a write sent
// again is told by the main device too, after its own answer came.
const REMEMBERED = 16;

// The record of one page's writes waiting for their outcome:
//   wait(press, cmd, args, end)  a send of PRESS (the write CMD with ARGS)
//                lost its reply: a promise of what is told of it; END(told)
//                runs first, once, as it settles;
//   resend(press)  PRESS is sent again: its sends that wait are answered by
//                that send, and settle as { outcome: 'resent' }, nothing to
//                tell, whatever is told of the write meanwhile. Returns
//                { answered, failed }: the send again got an answer of the
//                main device for the write (they settle so now), or none
//                (they wait on);
//   take(told)            one item of "write-outcomes": 'settled' when it
//                settles a send; 'seen' when it only tells again of a write
//                settled lately (a send again is told of too); else
//                'earlier': a write of a page before this one;
//   has(cmd)              whether a send of CMD waits.
export function newOutcomes() {
  const waits = [];
  const lately = [];
  const of = (press) => (w) => press !== undefined && w.press === press;
  const settle = (w, told) => {
    const at = waits.indexOf(w);
    if (at < 0) return;
    waits.splice(at, 1);
    lately.push(w.press);
    if (lately.length > REMEMBERED) lately.shift();
    w.end(told);
    w.resolve(told);
  };
  const quietly = (w) => settle(w, { cmd: w.cmd, args: w.args, outcome: 'resent' });
  return {
    wait(press, cmd, args, end = () => {}) {
      const plain = JSON.parse(JSON.stringify(args ?? {}));
      return new Promise((resolve) => waits.push({ cmd, args: plain, press, end, resolve, resends: 0 }));
    },
    resend(press) {
      const sends = waits.filter(of(press));
      for (const w of sends) w.resends += 1;
      return {
        answered: () => sends.forEach(quietly),
        failed: () => sends.forEach((w) => (w.resends -= 1)),
      };
    },
    take(told) {
      const sends = waits.filter(of(told.press));
      if (sends.length) {
        for (const w of sends) (w.resends > 0 ? quietly : (x) => settle(x, told))(w);
        return 'settled';
      }
      const at = told.press === undefined ? -1 : lately.indexOf(told.press);
      if (at < 0) return 'earlier';
      lately.splice(at, 1);
      return 'seen';
    },
    has: (cmd) => waits.some((w) => w.cmd === cmd),
  };
}

// What each write is called where the page tells of it after the fact (a
// write of a page before this one, its outcome told once the main device
// answered): the writes of the program's table and the commands that leave
// a record (lib/route.js), name for name.
export const WRITE_NAMES = {
  add_activity: 'إضافة النشاط',
  add_report: 'إضافة التقرير',
  add_user: 'إضافة المستخدم',
  calculate_project: 'حساب الجدول الزمني',
  calendar_copy: 'نسخ التقويم',
  calendar_delete: 'حذف التقويم',
  calendar_edit: 'تعديل التقويم',
  calendar_rename: 'تغيير اسم التقويم',
  cancel_activity: 'إلغاء النشاط',
  clear_act_codes: 'مسح أكواد الأنشطة',
  consultant_clear: 'مسح برنامج الاستشاري',
  consultant_open: 'استيراد برنامج الاستشاري',
  create_admin: 'إنشاء حساب المدير',
  create_backup: 'عمل نسخة احتياطية',
  create_project: 'إنشاء المشروع',
  create_scenario: 'إنشاء السيناريو',
  create_scratch_project: 'إنشاء المشروع',
  crew_caps_set: 'تعديل طاقات الفرق',
  delete_baseline: 'حذف خط الأساس',
  delete_project: 'حذف المشروع',
  delete_relation: 'حذف العلاقة',
  delete_report: 'حذف التقرير',
  duplicate_project: 'نسخ المشروع',
  dxf_template_delete: 'حذف قالب الرسم',
  dxf_template_save: 'حفظ قالب الرسم',
  edit_activity: 'تعديل النشاط',
  finance_save: 'حفظ الماليات',
  import_project_file: 'استيراد ملف المشروع',
  mobile_enable: 'تشغيل سيرفر الموبايلات',
  mobile_pair: 'ربط الموبايل',
  mobile_revoke: 'إلغاء ربط الموبايل',
  promote_scenario: 'اعتماد السيناريو',
  qa_delete: 'حذف الفحص',
  qa_gate_set: 'تغيير قفل الفحص',
  qa_photo_add: 'إضافة صورة الفحص',
  qa_save: 'حفظ الفحص',
  remove_activity: 'حذف النشاط',
  rename_baseline: 'تغيير اسم خط الأساس',
  resize_activity: 'تغيير مدة النشاط',
  restore_backup: 'استرجاع النسخة الاحتياطية',
  restore_backup_file: 'استرجاع النسخة الاحتياطية',
  revert_relation: 'إرجاع العلاقة لأصلها',
  save_app_settings: 'حفظ الإعدادات',
  save_baseline: 'حفظ خط الأساس',
  scratch_add_activity: 'إضافة النشاط',
  scratch_delete_activity: 'حذف النشاط',
  scratch_resize: 'تغيير مدة النشاط',
  scratch_update_activity: 'تعديل النشاط',
  set_act_codes: 'حفظ أكواد الأنشطة',
  set_active_baseline: 'تغيير خط الأساس المعتمد',
  set_actual: 'حفظ المتابعة',
  set_company_logo: 'حفظ شعار الشركة',
  set_data_date: 'تعيين تاريخ البيانات',
  set_delay: 'حفظ سبب التأخير',
  set_duration: 'تغيير المدة',
  set_project_calendar: 'تغيير تقويم المشروع',
  set_project_dates: 'تعديل تواريخ المشروع',
  set_project_info: 'حفظ بيانات المشروع',
  set_project_scope: 'تعديل نطاق المشروع',
  set_relation: 'حفظ العلاقة',
  site_revert: 'إلغاء تحديث الموقع',
  template_create_draft: 'إنشاء مسودة القالب',
  template_discard: 'حذف مسودة القالب',
  template_publish: 'نشر القالب',
  template_update_activity: 'تعديل نشاط القالب',
  template_update_relation: 'تعديل علاقة القالب',
  undo_redo: 'التراجع',
  update_user: 'تعديل المستخدم',
  villa_model_delete: 'حذف نموذج الفيلا',
  villa_model_import: 'استيراد نموذج الفيلا',
  villa_model_save: 'حفظ نموذج الفيلا',
  wbs_add: 'إضافة بند للهيكل',
  wbs_delete: 'حذف بند من الهيكل',
  wbs_move: 'نقل بند في الهيكل',
  wbs_update: 'تعديل بند في الهيكل',
  backup_to_file: 'حفظ نسخة احتياطية في ملف',
  export_msp: 'تصدير MS Project (XML)',
  export_xer: 'تصدير بريمافيرا (XER)',
  hasr_send: 'إرسال ملف الحصر',
  save_project_file: 'حفظ ملف المشروع',
};

// The write CMD with ARGS as the page names it: what it did and, where its
// arguments say, what it did it to («…»).
export function writeName(cmd, args) {
  const base = cmd === 'undo_redo' && args?.redo ? 'الإعادة' : (WRITE_NAMES[cmd] ?? cmd);
  const a = args ?? {};
  const what = [a.name, a.activity?.name, a.input?.code, a.code, a.username, a.actId].find(
    (v) => typeof v === 'string' && v.trim() !== '',
  );
  return what ? `${base} «${what}»` : base;
}
