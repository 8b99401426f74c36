/*
 * Sorts activities into inspection trades by keywords in their names, stores checklists per
 * project, and decides whether an activity may be closed. The catalogue is a set of compile-time
 * arrays, so the trade lookups need no database and hand out pointers into static storage.
 * save_inspection validates a record, upserts it and reads it back through the same row reader
 * that list_inspections uses. The gate joins the two halves: qa_gate_holds goes from the setting
 * to the activity's stored name, from there to its trade, and then to a passed row in
 * prj_inspections. check_qa_gate wraps that answer in an error message.
 */
#include "store/qa.h"

#include <algorithm>

#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/unicode.h"
#include "store/custom_activities.h"
#include "store/settings.h"
#include "store/wbs_name.h"

namespace orvel {

namespace {

// Each trade has a keyword array and a checklist array, joined in kTrades. Keywords are compared
// as raw bytes and also match inside a longer word, so a spelling variant needs its own entry
// unless it contains another one.
constexpr std::string_view kConcreteKeys[] = {"صب"};
constexpr std::string_view kConcreteItems[] = {"استلام الاستشاري للحديد والشدة قبل الصب",
                                               "رتبة الخرسانة ومستند التوريد",
                                               "اختبار الهبوط (Slump)",
                                               "أخذ المكعبات للاختبار",
                                               "الهز بالهزاز كويس",
                                               "مفيش وقفات صب غير مخططة",
                                               "المعالجة بالمياه بعد الصب"};
constexpr std::string_view kRebarKeys[] = {"حدادة", "تسليح"};
constexpr std::string_view kRebarItems[] = {"أقطار الحديد وعددها مطابقة للوحات الإنشائية",
                                            "المسافات بين الأسياخ والكانات",
                                            "الغطاء الخرساني (البسكوت) مركّب ومنتظم",
                                            "أطوال الوصلات والتراكب",
                                            "التربيط بالسلك كويس والحديد ثابت",
                                            "الحديد نضيف (من غير صدأ تقيل أو زيت أو طين)",
                                            "حديد الأشاير / الانتظار في مكانه"};
constexpr std::string_view kFormworkKeys[] = {"نجارة", "شدة"};
constexpr std::string_view kFormworkItems[] = {
    "الأبعاد والمناسيب مطابقة للوحات",  "الرأسية والاستقامة",
    "التدعيم (الدعامات والتقوية) كافي", "الفواصل محكمة ومفيش تسريب",
    "الشدة نضيفة ومدهونة بزيت الفورم",  "فتحات التمديدات والجيوب في مكانها"};
constexpr std::string_view kMasonryKeys[] = {"مباني", "بلوك", "طابوق"};
constexpr std::string_view kMasonryItems[] = {"الاستقامة والرأسية",
                                              "التعشيق والمونة مليانة",
                                              "الأعتاب فوق الفتحات",
                                              "مواقع الفتحات والأبواب حسب اللوحات",
                                              "الربط مع الأعمدة (شبك / أشاير)",
                                              "المعالجة بالرش"};
constexpr std::string_view kPlasterKeys[] = {"لياسة", "المساح", "مساح"};
constexpr std::string_view kPlasterItems[] = {
    "الطرطشة قبل اللياسة",  "الاستقامة والزوايا (قدة وميزان)",
    "السماكة منتظمة",       "الشبك عند وصلات الخرسانة والبلوك",
    "مفيش تشققات أو تعشيش", "المعالجة بالرش"};
// Both forms are needed: «مواد عازلة» holds «عازل» but not «عزل», because the alif splits the
// letters.
constexpr std::string_view kWaterproofKeys[] = {"عزل", "عازل"};
constexpr std::string_view kWaterproofItems[] = {"السطح نضيف وناشف",
                                                 "البرايمر",
                                                 "التراكب بين اللفات (Overlap)",
                                                 "الرجوع على الحوائط والكرانيش",
                                                 "اختبار الغمر بالمياه 48 ساعة",
                                                 "طبقة الحماية فوق العزل"};
constexpr std::string_view kPlumbingKeys[] = {"صحي", "الصرف", "التغذية"};
constexpr std::string_view kPlumbingItems[] = {
    "أقطار وخامات المواسير مطابقة", "الميول في خطوط الصرف",     "اختبار ضغط التغذية",
    "اختبار الصرف بالمياه",         "تثبيت المواسير والعلّاقات", "أماكن المخارج حسب اللوحات"};
constexpr std::string_view kElectricalKeys[] = {"كهرباء"};
constexpr std::string_view kElectricalItems[] = {
    "المواسير والعلب في أماكنها", "أقطار الكابلات حسب الأحمال", "الأرضي (Earthing)",
    "مسافات العلب والارتفاعات",   "اختبار العزل والاستمرارية",  "الطبلون والدوائر مرقّمة"};
constexpr std::string_view kTilingKeys[] = {"سيراميك", "بلاط", "رخام", "بورسلان"};
constexpr std::string_view kTilingItems[] = {
    "الاستواء (ميزان المياه)",       "الفواصل منتظمة",           "الميول ناحية الصرف",
    "اختبار الطبلة (مفيش صوت أجوف)", "القص والتشطيب عند الحواف", "النظافة والترويب"};
constexpr std::string_view kHvacKeys[] = {"تكييف", "دكت"};
constexpr std::string_view kHvacItems[] = {
    "مسارات الدكت والعزل", "مواسير النحاس والعزل", "اختبار الضغط بالنيتروجين",
    "ميول مواسير التكثيف", "تثبيت الوحدات",        "أماكن الفتحات (الجريلات)"};

// The order decides ties, since the first trade with a matching keyword wins: a name with both
// «عزل» and «دكت» is waterproof, not hvac. Moving a row therefore changes where such names fall.
// The spans point at the arrays above, which have static storage.
constexpr QaTrade kTrades[] = {
    {"concrete", "صب الخرسانة", kConcreteKeys, kConcreteItems},
    {"rebar", "الحدادة (التسليح)", kRebarKeys, kRebarItems},
    {"formwork", "النجارة (الشدة)", kFormworkKeys, kFormworkItems},
    {"masonry", "المباني (البلوك)", kMasonryKeys, kMasonryItems},
    {"plaster", "اللياسة", kPlasterKeys, kPlasterItems},
    {"waterproof", "العزل", kWaterproofKeys, kWaterproofItems},
    {"plumbing", "الصحي", kPlumbingKeys, kPlumbingItems},
    {"electrical", "الكهرباء", kElectricalKeys, kElectricalItems},
    {"tiling", "السيراميك والبلاط", kTilingKeys, kTilingItems},
    {"hvac", "التكييف", kHvacKeys, kHvacItems},
};

// Tested before the trades, so «فك الشدة الخشبية» stays out of formwork although it holds «شدة».
// Variants such as «متابعة» and «متابعه» are listed separately because nothing folds the final
// letter.
constexpr std::string_view kSkipWords[] = {"فك",     "طلب",    "توريد", "متابعة", "متابعه",
                                           "اعتماد", "استلام", "دفعة",  "الدفعة", "أرشفة",
                                           "ارشفة",  "فحص",    "حجز",   "مستخلص"};

constexpr const char* kGateKey = "qa_gate";

// An empty word would match every name, as find returns 0 for it, so the lists must not contain
// one. An empty name holds none of the words.
bool holds_any(std::string_view name, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return name.find(w) != name.npos; });
}

// Trims, and gives none for a text that is empty after trimming.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Falls back to an empty list on text that does not parse, so one damaged column does not make a
// project's whole listing fail. The damage stays silent: the caller sees the same result as for a
// stored empty list.
template <class T>
T read_list(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::move(*r) : T{};
}

// Ends inside the WHERE clause so that callers can append an ordering or a further condition; the
// project id is the first parameter either way. read_inspection picks columns by position, so a
// column added or moved here has to be changed there too.
constexpr std::string_view kInspectionColumns =
    "SELECT seq, act_id, kind, status, items, photos, notes, inspector, consultant, created_at, "
    "signed_at FROM prj_inspections WHERE project_id=?";

// Expects a statement already standing on a row of kInspectionColumns. signed_by is not among
// those columns, so the signer's id is stored but not handed back.
Result<Inspection> read_inspection(const sql::Statement& row) {
  Inspection in;
  ORVEL_READ(in.seq, row.i64(0));
  ORVEL_READ(in.act_id, row.text(1));
  ORVEL_READ(in.kind, row.text(2));
  ORVEL_READ(in.status, row.text(3));
  ORVEL_ASSIGN(std::string_view items, row.text_view(4));
  in.items = read_list<std::vector<QaItem>>(items);
  ORVEL_ASSIGN(std::string_view photos, row.text_view(5));
  in.photos = read_list<std::vector<std::string>>(photos);
  ORVEL_READ(in.notes, row.opt_text(6));
  ORVEL_READ(in.inspector, row.opt_text(7));
  ORVEL_READ(in.consultant, row.opt_text(8));
  ORVEL_READ(in.created_at, row.text(9));
  ORVEL_READ(in.signed_at, row.opt_text(10));
  return in;
}

}  // namespace

std::span<const QaTrade> qa_trades() { return kTrades; }
std::span<const std::string_view> qa_skip_words() { return kSkipWords; }

// «تسليح وصب السقف» holds no skip word and matches «صب» in the first trade, so it gives concrete
// although it also holds rebar's «تسليح». The pointer refers to a kTrades entry and stays valid
// for the whole run.
const QaTrade* trade_of_activity(std::string_view name) {
  if (holds_any(name, kSkipWords)) return nullptr;
  for (const QaTrade& trade : kTrades) {
    if (holds_any(name, trade.keywords)) return &trade;
  }
  return nullptr;
}

// Null for an unknown key, which is how save_inspection recognises a kind outside the catalogue.
const QaTrade* qa_trade_by_key(std::string_view key) {
  for (const QaTrade& trade : kTrades) {
    if (trade.key == key) return &trade;
  }
  return nullptr;
}

Result<std::vector<Inspection>> list_inspections(Connection& conn, std::int64_t project_id) {
  ORVEL_ASSIGN(auto rows,
               sql::query(conn, std::string(kInspectionColumns) + " ORDER BY seq", project_id));
  std::vector<Inspection> out;
  ORVEL_TRY(sql::each_row(rows, [&](const sql::Statement& row) -> Status {
    ORVEL_ASSIGN(Inspection in, read_inspection(row));
    out.push_back(std::move(in));
    return ok();
  }));
  return out;
}

// The kind only has to exist in the catalogue; it is not compared with the trade that the
// activity's name falls in. Without a signer, a passed or failed inspection still gets a signing
// time, but its signed_by stays null.
Result<Inspection> save_inspection(Connection& conn, std::int64_t project_id, const Inspection& in,
                                   const std::optional<QaSigner>& signer) {
  // Called for its error alone: an activity that the project does not have stops the save here.
  ORVEL_TRY(activity_slot_state(conn, project_id, in.act_id));
  if (!qa_trade_by_key(in.kind)) return fail("نوع فحص مش معروف");
  if (in.status != "open" && in.status != "passed" && in.status != "failed")
    return fail("حالة الاستلام غلط");
  // An empty result means not yet checked and is valid in a stored checklist. Text made only of
  // blanks counts as missing.
  auto item_ok = [](const QaItem& item) {
    const std::string& r = item.result;
    return !trim(item.text).empty() && (r.empty() || r == "ok" || r == "fail" || r == "na");
  };
  // The explicit empty test is needed because all_of is true for an empty list. Without it a
  // passed inspection with no items would also get through the next check, where any_of is false.
  if (in.items.empty() || !std::ranges::all_of(in.items, item_ok)) return fail("بنود الفحص غلط");
  // Not-applicable items do not block acceptance: na with ok can pass, ok with an unanswered item
  // cannot. Open and failed skip this rule, so a failed inspection may leave items unanswered.
  if (in.status == "passed" && std::ranges::any_of(in.items, [](const QaItem& item) {
        return item.result == "fail" || item.result.empty();
      })) {
    return fail("ما ينفعش «مقبول» وفيه بنود ✗ أو لسه ما اتفحصتش — صلّحها أو اختار «مرفوض»");
  }
  std::int64_t seq = in.seq;
  // Numbers run per project: with 1, 2 and 7 stored the next is 8, and COALESCE gives 1 for a
  // project with none. Deleting the highest number makes it available again. A positive seq is
  // taken as given, whether or not a row with it exists.
  if (seq <= 0) {
    ORVEL_READ(
        seq, sql::query_i64(conn,
                            "SELECT COALESCE(MAX(seq),0)+1 FROM prj_inspections WHERE project_id=?",
                            project_id));
  }
  const bool signed_now = in.status != "open";
  std::optional<std::string> inspector = trimmed_or_none(in.inspector);
  // The signer's name fills a blank inspector only when the record is being signed; a name that
  // was entered is kept.
  if (!inspector && signed_now && signer) inspector = signer->display_name;
  std::optional<std::int64_t> signer_id;
  if (signer) signer_id = signer->user_id;
  // Parameters are numbered because ?11 guards both signature columns. An open status makes both
  // null, and the conflict branch copies them from excluded, so re-opening a signed inspection
  // erases its signature, while saving it again as passed stamps a new time. created_at appears in
  // neither list, so its first value survives updates.
  ORVEL_TRY(sql::execute(
      conn,
      "INSERT INTO prj_inspections(project_id, seq, act_id, kind, status, items, photos, notes, "
      "inspector, consultant, signed_at, signed_by)\n"
      "  VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10, CASE WHEN ?11 THEN datetime('now','localtime') "
      "END, CASE WHEN ?11 THEN ?12 END)\n"
      "  ON CONFLICT(project_id, seq) DO UPDATE SET act_id=excluded.act_id, kind=excluded.kind, "
      "status=excluded.status, items=excluded.items, photos=excluded.photos,\n"
      "  notes=excluded.notes, inspector=excluded.inspector, consultant=excluded.consultant, "
      "signed_at=excluded.signed_at, signed_by=excluded.signed_by",
      project_id, seq, in.act_id, in.kind, in.status, json::to_text(in.items),
      json::to_text(in.photos), trimmed_or_none(in.notes), inspector,
      trimmed_or_none(in.consultant), signed_now, signer_id));
  // The row is read back so that the answer carries what the database filled in, such as the
  // signing time, and the trimmed texts, which the argument does not have.
  ORVEL_ASSIGN(auto row,
               sql::query(conn, std::string(kInspectionColumns) + " AND seq=?", project_id, seq));
  ORVEL_ASSIGN(bool found, row.step());
  if (!found) return fail("الاستلام ما اتحفظش");
  return read_inspection(row);
}

Status delete_inspection(Connection& conn, std::int64_t project_id, std::int64_t seq) {
  ORVEL_TRY(sql::execute(conn, "DELETE FROM prj_inspections WHERE project_id=? AND seq=?",
                         project_id, seq));
  return ok();
}

Result<bool> qa_gate_enabled(Connection& conn) {
  ORVEL_ASSIGN(std::optional<std::string> value, get_setting(conn, kGateKey));
  return value.has_value();
}

// Off has to clear the setting: storing a text such as 0 would leave the gate on, because
// qa_gate_enabled looks only at presence.
Status set_qa_gate(Connection& conn, bool on) {
  return set_setting(conn, kGateKey, on ? std::optional<std::string>("1") : std::nullopt);
}

// An activity is held only when every step fails to let it through: the change closes it, the gate
// is on, the activity exists, its name falls in a trade, and no passed inspection is stored. A
// change that does not close returns before the database is touched.
Result<std::optional<std::string>> qa_gate_holds(Connection& conn, std::int64_t project_id,
                                                 std::string_view act_id, bool closing) {
  const std::optional<std::string> passes;
  if (!closing) return passes;
  ORVEL_ASSIGN(bool on, qa_gate_enabled(conn));
  if (!on) return passes;
  // The stored name decides the trade; the name as the schedule shows it,
  // with the basement word of the project's model, is the one the user reads.
  static const std::string kNames =
      "SELECT a.name," + basement_word_sql("a.name", "m.basement") +
      " FROM prj_activities a JOIN projects p ON p.id=a.project_id"
      " LEFT JOIN models m ON m.idx=p.model_idx WHERE a.project_id=? AND a.act_id=?";
  std::string name, shown;
  {
    ORVEL_ASSIGN(auto row, sql::query(conn, kNames, project_id, act_id));
    ORVEL_ASSIGN(bool found, row.step());
    // The LEFT JOIN keeps the row when the project's model has no match in models; an inner join
    // would end up here and let such a project past the gate.
    if (!found) return passes;
    ORVEL_READ(name, row.text(0));
    ORVEL_READ(shown, row.text(1));
  }
  if (!trade_of_activity(name)) return passes;
  // One passed row is enough, whatever its kind, so a failed inspection under another number does
  // not cancel it. Saving the passed one again under its own number as open or failed does.
  ORVEL_ASSIGN(auto passed,
               sql::query(conn,
                          "SELECT 1 FROM prj_inspections WHERE project_id=? AND act_id=? AND "
                          "status='passed' LIMIT 1",
                          project_id, act_id));
  ORVEL_ASSIGN(bool accepted, passed.step());
  if (accepted) return passes;
  return std::optional<std::string>(std::move(shown));
}

// The message is filled with the shown name, so the user reads «بلوك السرداب» and not the stored
// «بلوك {BF}».
Status check_qa_gate(Connection& conn, std::int64_t project_id, std::string_view act_id,
                     bool closing) {
  ORVEL_ASSIGN(std::optional<std::string> held, qa_gate_holds(conn, project_id, act_id, closing));
  if (!held) return ok();
  return fail(fill("«{}» محتاج استلام جودة مقبول قبل ما يتقفل (من نافذة النشاط ← ✅ الاستلام)",
                   {std::move(*held)}));
}

}  // namespace orvel
