/*
 * Turns query rows into the engine's records strictly by column position, and picks the template
 * and calendar that a new project starts from. The by-value activity and relation readers wrap
 * versions that fill a record the caller owns. The first read that fails ends the call with its
 * error, so a record filled in place may be left partly written and must not be used after a
 * failure.
 */
#include "store/catalog.h"

namespace orvel {

namespace {

// A text column read in place (sql::read_column), or the empty text for
// NULL.
Status read_text_or_empty(const sql::Statement& row, int i, std::string& out) {
  if (row.column_type(i) == sql::Type::Null) {
    out.clear();
    return ok();
  }
  return sql::read_column(row, i, out);
}

}  // namespace

Result<VillaModel> model_from_row(const sql::Statement& row) {
  VillaModel m;
  std::int64_t idx = 0, basement = 0, floors = 0, roof = 0;
  ORVEL_READ(idx, row.i64(0));
  ORVEL_READ(m.name, row.text(1));
  ORVEL_READ(basement, row.ranged(2, 0, 255));
  ORVEL_READ(floors, row.ranged(3, 0, 255));
  ORVEL_READ(roof, row.ranged(4, 0, 255));
  ORVEL_READ(m.enabled, row.boolean(5));
  m.index = static_cast<std::uint64_t>(idx);
  m.basement = basement == 1   ? BasementKind::Half
               : basement == 2 ? BasementKind::Full
                               : BasementKind::None;
  // The ranged reads have already refused values such as -1 and 256, so this narrowing cannot
  // wrap.
  m.floors = static_cast<std::uint8_t>(floors);
  m.roof = roof == 1   ? RoofKind::Stair
           : roof == 2 ? RoofKind::Quarter
           : roof == 3 ? RoofKind::Half
                       : RoofKind::None;
  return m;
}

Result<std::vector<VillaModel>> load_models(sql::Connection& conn) {
  auto st =
      conn.prepare_cached("SELECT idx,name,basement,floors,roof,enabled FROM models ORDER BY idx");
  if (!st) return fail(std::move(st).error());
  std::vector<VillaModel> out;
  // Each model is read straight into the vector's last slot. One bad row fails the whole load, so
  // a caller gets the complete list or an error, never the rows before it.
  ORVEL_TRY(sql::each_row(*st, [&](const sql::Statement& row) -> Status {
    out.emplace_back();
    ORVEL_READ(out.back(), model_from_row(row));
    return ok();
  }));
  return out;
}

Result<Activity> activity_from_row(const sql::Statement& row) {
  Activity a;
  ORVEL_TRY(read_activity(row, a));
  return a;
}

Status read_activity(const sql::Statement& row, Activity& a, bool all) {
  ORVEL_TRY(sql::read_column(row, 0, a.id));
  // Skipping the texts does not shift the positions: the default duration is column 7 in both
  // modes, so a scheduling query must still select the columns in full order.
  if (all) {
    ORVEL_TRY(sql::read_column(row, 1, a.name));
    ORVEL_TRY(read_text_or_empty(row, 2, a.kind));
    ORVEL_TRY(read_text_or_empty(row, 3, a.wbs));
    ORVEL_TRY(read_text_or_empty(row, 4, a.department));
    ORVEL_TRY(read_text_or_empty(row, 5, a.floor));
    ORVEL_TRY(read_text_or_empty(row, 6, a.executor));
  }
  ORVEL_READ(a.dur_default, row.f64(7));
  std::optional<double> none;
  ORVEL_READ(none, row.opt_f64(8));
  // dur_none decides whether the three values exist at all; while it is NULL the other two are not
  // even read. Once it is set, a NULL neighbour counts as 0: 1, NULL, 9.5 gives {1, 0, 9.5}.
  if (none) {
    std::optional<double> half, full;
    ORVEL_READ(half, row.opt_f64(9));
    ORVEL_READ(full, row.opt_f64(10));
    a.dur_by_basement = std::array<double, 3>{*none, half.value_or(0), full.value_or(0)};
  }
  // Columns 11, 12 and 13, each optional by itself, with no leading column that switches the
  // others off.
  for (int k = 0; k < 3; ++k) ORVEL_READ(a.dur_by_roof[k], row.opt_f64(11 + k));
  ORVEL_READ(a.scales_with_model, row.boolean(14));
  ORVEL_TRY(sql::read_column(row, 15, a.mask));
  ORVEL_READ(a.keep_until_phase, row.f64(16));
  bool roof_only = false;
  ORVEL_READ(roof_only, row.boolean(17));
  a.roof_cond = roof_only ? ActRoofCond::RoofOnly : ActRoofCond::Always;
  ORVEL_READ(a.cancelled, row.boolean(18));
  if (!all) return ok();
  ORVEL_READ(a.slot, row.boolean(19));
  ORVEL_READ(a.p6_task_id, row.opt_i64(20));
  ORVEL_READ(a.p6_wbs_id, row.opt_i64(21));
  ORVEL_READ(a.wbs_order, row.opt_i64(22));
  return ok();
}

Result<Relation> relation_from_row(const sql::Statement& row) {
  Relation r;
  ORVEL_TRY(read_relation(row, r));
  return r;
}

Status read_relation(const sql::Statement& row, Relation& r) {
  ORVEL_TRY(sql::read_column(row, 0, r.pred));
  ORVEL_TRY(sql::read_column(row, 1, r.succ));
  std::string_view kind, roof;
  ORVEL_READ(kind, row.text_view(2));
  // The comparison is exact, so a lower-case "ss" falls through to FS.
  r.kind = kind == "SS"   ? RelKind::SS
           : kind == "FF" ? RelKind::FF
           : kind == "SF" ? RelKind::SF
                          : RelKind::FS;
  ORVEL_READ(r.lag, row.i64(3));
  ORVEL_TRY(sql::read_column(row, 4, r.mask));
  ORVEL_READ(roof, row.text_view(5));
  r.roof_cond = roof == "N"   ? RoofCond::NoRoofOnly
                : roof == "R" ? RoofCond::RoofOnly
                              : RoofCond::Always;
  ORVEL_READ(r.disabled, row.boolean(6));
  return ok();
}

Result<TemplateAndCalendar> default_template_and_calendar(sql::Connection& conn) {
  TemplateAndCalendar out;
  // max() and min() answer one row even on an empty table: its NULL then
  // fails the integer read with the column-type text.
  ORVEL_READ(out.template_id,
             sql::query_i64(conn, "SELECT max(id) FROM templates WHERE status='published'"));
  // Read second, so when both tables are empty the error names max(id) and not min(id).
  ORVEL_READ(out.calendar_id, sql::query_i64(conn, "SELECT min(id) FROM calendars"));
  return out;
}

}  // namespace orvel
