/*
 * Numbers, stores, lists, reads and removes the issued reports of a project. A new report is
 * checked in full first, then gets the highest number of its project and kind plus one, and is
 * inserted, audited and read back in one transaction. Summaries are read through `select_reports`
 * and `read_report_row`, which must agree on the column order. Since the next number comes from
 * the highest one stored, removal is limited to the newest report. Stored JSON that does not parse
 * is replaced by a fallback instead of failing the read.
 */
#include "store/reports.h"

#include <algorithm>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "store/audit.h"

namespace orvel {

namespace {

constexpr std::string_view kMissing = "التقرير غير موجود";

// A stored JSON text as its value; `fallback` when it does not read.
json::Value lenient(std::string_view text, json::Value fallback) {
  auto v = json::parse(text);
  // The parse error is dropped, so one damaged text cannot make a whole list of reports fail.
  return v ? std::move(*v) : std::move(fallback);
}

// The condition is pasted into the SQL, so callers pass fixed text with "?" for the values; it may
// end in an ORDER BY.
std::string select_reports(std::string_view where) {
  std::string sql = "SELECT ";
  sql += kReportColumns;
  sql += " FROM prj_reports WHERE ";
  sql += where;
  return sql;
}

// A project marked as deleted counts as absent, so no report can be issued for it.
Result<bool> project_is_live(Connection& conn, std::int64_t project_id) {
  ORVEL_ASSIGN(
      auto st,
      sql::query(conn, "SELECT id FROM projects WHERE id=? AND deleted_at IS NULL", project_id));
  return st.step();
}

}  // namespace

// Inserting, numbering and listing all pass the kind through here, so " weekly " and "weekly"
// share one run of numbers and a blank kind joins the monthly one.
Result<std::string> normalize_report_kind(std::string_view kind) {
  std::string_view k = trim(kind);
  if (k.empty()) return std::string("monthly");
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  if (k.size() > 20 || !std::ranges::all_of(k, allowed)) return fail("نوع تقرير غير صالح");
  return std::string(k);
}

std::string report_code_text(std::string_view kind, std::int64_t seq) {
  std::string number = std::to_string(seq);
  // The test keeps the unsigned subtraction from wrapping for longer numbers: 7 becomes "07",
  // while 12 and 100 stay as they are.
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  // The code does not identify a report by itself: kinds other than "monthly" share the prefix, so
  // the first "weekly" and the first "weekly_site" report are both RPT-01.
  return std::string(kind == "monthly" ? "MPR" : "RPT") + "-" + number;
}

Result<ReportCode> report_code(Connection& conn, std::int64_t project_id, std::string_view kind) {
  ORVEL_ASSIGN(std::string k, normalize_report_kind(kind));
  ORVEL_ASSIGN(auto row, sql::query_row(
                             conn, "SELECT max(seq) FROM prj_reports WHERE project_id=? AND kind=?",
                             project_id, k));
  // An aggregate without GROUP BY gives one row even when nothing matches, with NULL as the
  // maximum; that is the first report, number 1.
  ORVEL_ASSIGN(std::optional<std::int64_t> max, row.opt_i64(0));
  const std::int64_t seq = max.value_or(0) + 1;
  return ReportCode{seq, report_code_text(k, seq)};
}

// Columns are read by position, so a change to `kReportColumns` must be matched here. A value of
// the wrong type is an error, but a header or kpi text that does not parse only becomes a null
// value.
Result<ReportSummary> read_report_row(const sql::Statement& row) {
  ReportSummary r;
  ORVEL_READ(r.id, row.i64(0));
  ORVEL_READ(r.kind, row.text(1));
  ORVEL_READ(r.seq, row.i64(2));
  ORVEL_READ(r.code, row.text(3));
  ORVEL_READ(r.period_from, row.i64(4));
  ORVEL_READ(r.period_to, row.i64(5));
  ORVEL_READ(r.data_date, row.i64(6));
  ORVEL_READ(r.created_at, row.text(7));
  ORVEL_ASSIGN(std::string_view header, row.text_view(8));
  r.header = lenient(header, json::Value());
  ORVEL_ASSIGN(std::string_view kpi, row.text_view(9));
  r.kpi = lenient(kpi, json::Value());
  ORVEL_ASSIGN(std::int64_t photos, row.i64(10));
  // Raised to zero before the cast, since a negative count would turn into a huge unsigned one.
  r.photos = static_cast<std::uint64_t>(std::max<std::int64_t>(photos, 0));
  return r;
}

namespace {

Result<ReportSummary> read_back(Connection& conn, std::int64_t id) {
  ORVEL_ASSIGN(auto row, sql::query_row(conn, select_reports("id=?"), id));
  return read_report_row(row);
}

}  // namespace

// The project and the period are checked before the JSON is written out, and nothing is stored
// until all limits have passed. Sizes are measured on the serialized text, so quotes, brackets and
// escapes count towards them.
Result<ReportSummary> insert_report(Connection& conn, std::int64_t project_id,
                                    const NewReport& report, std::optional<std::int64_t> issuer) {
  ORVEL_ASSIGN(std::string kind, normalize_report_kind(report.kind));
  ORVEL_ASSIGN(bool exists, project_is_live(conn, project_id));
  if (!exists) return fail("المشروع غير موجود");
  // Must come before the length check: for a reversed period such as 46010 to 46009 the unsigned
  // difference wraps to 2^64 - 1, and the answer would be that the period is too long.
  if (report.period_to < report.period_from) return fail("بداية فترة التقرير بعد نهايتها");
  // Unsigned, so that far-apart day numbers cannot overflow.
  if (static_cast<std::uint64_t>(report.period_to) -
          static_cast<std::uint64_t>(report.period_from) >
      400) {
    return fail("فترة التقرير طويلة جداً");
  }
  // Photos left null are stored as "[]". The empty array is a named value so that the reference
  // below can bind to either one without copying the photos.
  const json::Value kNoPhotos{json::Array{}};
  const json::Value& photos = report.photos.is_null() ? kNoPhotos : report.photos;
  if (!photos.is_array()) return fail("صيغة الصور غير صالحة");
  if (photos.as_array().size() > kReportPhotoLimit) {
    return fail(fill("أقصى عدد للصور {}", {std::to_string(kReportPhotoLimit)}));
  }
  const std::string snapshot = json::write(report.snapshot);
  if (snapshot.size() > kReportSnapshotBytes) return fail("بيانات التقرير كبيرة جداً");
  const std::string photos_text = json::write(photos);
  if (photos_text.size() > kReportPhotosBytes)
    return fail("حجم الصور كبير جداً — اختر صوراً أقل أو أصغر");
  ORVEL_ASSIGN(ReportCode code, report_code(conn, project_id, kind));
  // Header and kpi are stored as objects whatever comes in: an array or null is replaced by "{}"
  // rather than refused.
  auto object_text = [](const json::Value& v) {
    return v.is_object() ? json::write(v) : std::string("{}");
  };
  // The row and its audit entry stand or fall together: an error answer
  // never leaves a stored report behind, so a retry cannot issue it twice.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  ORVEL_TRY(sql::execute(conn,
                         "INSERT INTO prj_reports(project_id,kind,seq,code,period_from,period_to,"
                         "data_date,created_by,header,kpi,snapshot,photos) VALUES "
                         "(?,?,?,?,?,?,?,?,?,?,?,?)",
                         project_id, kind, code.seq, code.code, report.period_from,
                         report.period_to, report.data_date, issuer, object_text(report.header),
                         object_text(report.kpi), snapshot, photos_text));
  // Taken before the audit call, which inserts a row of its own and would change the connection's
  // last row id.
  const std::int64_t id = conn.last_insert_rowid();
  ORVEL_TRY(audit(conn, issuer, "report", "project", std::to_string(project_id), code.code));
  // Read back before the commit, so that a row that cannot be read is undone as well.
  ORVEL_ASSIGN(ReportSummary stored, read_back(conn, id));
  ORVEL_TRY(tx.commit());
  return stored;
}

Result<std::vector<ReportSummary>> query_reports(Connection& conn, std::int64_t project_id,
                                                 std::string_view kind) {
  ORVEL_ASSIGN(std::string k, normalize_report_kind(kind));
  ORVEL_ASSIGN(auto rows, sql::query(conn, select_reports("project_id=? AND kind=? ORDER BY seq"),
                                     project_id, k));
  std::vector<ReportSummary> out;
  // An error in a row ends the walk and is returned instead of a partial list.
  ORVEL_TRY(sql::each_row(rows, [&](const sql::Statement& row) -> Status {
    ORVEL_ASSIGN(ReportSummary r, read_report_row(row));
    out.push_back(std::move(r));
    return ok();
  }));
  return out;
}

Result<ReportDetail> read_report(Connection& conn, std::int64_t project_id,
                                 std::int64_t report_id) {
  ReportDetail detail;
  {
    // This query ties the report to the project; the second one can therefore go by id alone. A
    // report of another project gets the same answer as one that does not exist.
    ORVEL_ASSIGN(auto row,
                 sql::query(conn, select_reports("id=? AND project_id=?"), report_id, project_id));
    ORVEL_ASSIGN(bool found, row.step());
    if (!found) return fail(std::string(kMissing));
    ORVEL_ASSIGN(ReportSummary summary, read_report_row(row));
    // Assigns the summary part of the detail only; snapshot and photos are filled in below.
    static_cast<ReportSummary&>(detail) = std::move(summary);
  }
  ORVEL_ASSIGN(auto row, sql::query_row(conn, "SELECT snapshot,photos FROM prj_reports WHERE id=?",
                                        report_id));
  ORVEL_ASSIGN(std::string_view snapshot, row.text_view(0));
  detail.snapshot = lenient(snapshot, json::Value());
  ORVEL_ASSIGN(std::string_view photos, row.text_view(1));
  // The fallback covers only text that does not parse. Valid JSON that is no array comes back
  // unchanged, although its photo count is 0.
  detail.photos_data = lenient(photos, json::Value(json::Array{}));
  return detail;
}

Status remove_report(Connection& conn, std::int64_t project_id, std::int64_t report_id,
                     std::optional<std::int64_t> user) {
  // Copied out of the row because the statement ends with the block, and the code is still needed
  // for the audit entry once the report is gone.
  std::string kind;
  std::int64_t seq = 0;
  std::string code;
  {
    ORVEL_ASSIGN(
        auto row,
        sql::query(conn, "SELECT kind,seq,code FROM prj_reports WHERE id=? AND project_id=?",
                   report_id, project_id));
    ORVEL_ASSIGN(bool found, row.step());
    if (!found) return fail(std::string(kMissing));
    ORVEL_READ(kind, row.text(0));
    ORVEL_READ(seq, row.i64(1));
    ORVEL_READ(code, row.text(2));
  }
  ORVEL_ASSIGN(
      std::int64_t newest,
      sql::query_i64(conn, "SELECT max(seq) FROM prj_reports WHERE project_id=? AND kind=?",
                     project_id, kind));
  // With reports 1 to 5 stored, removing number 3 is refused with MPR-05 named as the one that can
  // go. Once 5 is removed, the next report gets number 5 again.
  if (seq != newest)
    return fail(fill("يمكن حذف آخر تقرير فقط ({}) حتى يبقى الترقيم متسلسلاً",
                     {report_code_text(kind, newest)}));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  ORVEL_TRY(sql::execute(conn, "DELETE FROM prj_reports WHERE id=?", report_id));
  ORVEL_TRY(audit(conn, user, "report_delete", "project", std::to_string(project_id), code));
  return tx.commit();
}

}  // namespace orvel
