/*
 * Turns villa drawing text into a checked JSON document, keeps it in a project's row and finds it
 * again for that project or its scenario. The text is read twice: into a typed shape, which the
 * geometry rules use, and into a generic document, which the block rules use and which is
 * returned. The first rule broken ends the checks with its message. Storing goes through project
 * check, size check, parsing, key sorting, writing, audit and reading the row back, so a refused
 * drawing leaves the table untouched. Stored text is parsed on loading but not checked again.
 */
#include "store/villa_model.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/json/codec.h"
#include "core/json/number_text.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/types/villa_shape.h"

namespace orvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The limit is exclusive on both sides: 999.5 and -999 pass, 1000 does not. NaN and the infinities
// fail too.
bool below_1000(double v) { return std::isfinite(v) && std::fabs(v) < 1000; }

std::string rect_text(const std::array<double, 4>& r) {
  std::string out = "[";
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i) out += ", ";
    out += drawing_number(r[i]);
  }
  return out + "]";
}

// An axis label of `axes`, or a number below 1000 in size.
bool coordinate_valid(const json::Value& v, const std::map<std::string, double>& axes) {
  // Text must equal a label of this one axis and is not read as a number. With X labels A and B
  // and Y labels 1 and 2, the column ["1", "A"] fails although both labels exist.
  if (v.is_string()) return axes.contains(v.as_string());
  return v.is_number() && below_1000(v.to_double());
}

bool size_valid(const json::Value* v) {
  // A null pointer means the member is absent, which is allowed. A member that is present must be
  // a number strictly between the bounds, so 0.3 passes, while 5 and a JSON null do not.
  if (!v) return true;
  return v->is_number() && v->to_double() > 0.05 && v->to_double() < 5;
}

// Accepts two forms: an array of exactly two coordinates, X first, or an object with x and y and
// optional sizes w and d. Further members of the object are ignored, but a third array element is
// refused.
bool column_valid(const json::Value& c, const VillaShape& shape) {
  if (c.is_array()) {
    const json::Array& xy = c.as_array();
    return xy.size() == 2 && coordinate_valid(xy[0], shape.axes_x) &&
           coordinate_valid(xy[1], shape.axes_y);
  }
  if (!c.is_object()) return false;
  const json::Value* x = c.find("x");
  const json::Value* y = c.find("y");
  return x && coordinate_valid(*x, shape.axes_x) && y && coordinate_valid(*y, shape.axes_y) &&
         size_valid(c.find("w")) && size_valid(c.find("d"));
}

// The order of the checks counts: the number of floors and levels is settled first, and later
// loops build on it. Messages quote names and labels from the drawing with their direction
// controls escaped.
Status check_geometry(const VillaShape& shape) {
  const VillaPlot& plot = shape.plot;
  // Both ends are allowed: 5 and 200 pass, 4.99 does not. Written as a negated range so that a
  // NaN, for which each comparison is false, is refused as well.
  if (!(plot.w >= 5 && plot.w <= 200 && plot.d >= 5 && plot.d <= 200))
    return fail("أبعاد القسيمة غير منطقية (plot.w / plot.d بالمتر)");
  if (shape.floors.empty() || shape.floors.size() > 12)
    return fail("عدد الأدوار في الموديل غير منطقي");
  // One level per floor plus the top of the last one: two floors need three levels. More than that
  // is accepted.
  if (shape.levels.size() < shape.floors.size() + 1)
    return fail("المناسيب لازم تكون " + std::to_string(shape.floors.size() + 1) +
                " على الأقل (مناسيب الأدوار + أعلى سقف)");
  // Covers surplus levels too. A step must be above 0 and under 10, so 3.5 followed by 13.5 is
  // refused at exactly 10. At least two levels exist by now, so one step or more is checked.
  for (std::size_t i = 1; i < shape.levels.size(); ++i) {
    const double a = shape.levels[i - 1];
    const double b = shape.levels[i];
    if (!(below_1000(a) && below_1000(b) && b > a && b - a < 10))
      return fail("المناسيب لازم تكون متزايدة (بالمتر) وارتفاع الدور أقل من 10 م");
  }
  for (std::size_t n = 0; n < shape.floors.size(); ++n) {
    const VillaFloor& f = shape.floors[n];
    // Either form of plan is enough; a polygon of one or two points passes if the floor also has a
    // rectangle.
    if (f.rects.empty() && f.polygon.size() < 3)
      return fail("الدور " + std::to_string(n + 1) + " (" + escape_direction_controls(f.name) +
                  ") مالوش مسقط");
    // Polygon points are limited in size only, not held to the plot as the rectangles are.
    for (const auto& p : f.polygon) {
      if (!below_1000(p[0]) || !below_1000(p[1]))
        return fail("مضلّع غير صالح في مسقط «" + escape_direction_controls(f.name) + "»");
    }
    for (const auto& r : f.rects) {
      // The numbers are x0, y0, x1, y1, with the second corner strictly greater. An overhang of 2
      // past the plot is allowed: for a 20 by 30 plot, [-2, -2, 22, 32] just passes and -2.01
      // fails.
      const bool inside = std::all_of(r.begin(), r.end(), below_1000) && r[2] > r[0] &&
                          r[3] > r[1] && r[0] >= -2 && r[1] >= -2 && r[2] <= plot.w + 2 &&
                          r[3] <= plot.d + 2;
      if (!inside)
        return fail("مستطيل غير صالح في مسقط «" + escape_direction_controls(f.name) +
                    "»: " + rect_text(r));
    }
  }
  for (const auto* axes : {&shape.axes_x, &shape.axes_y}) {
    for (const auto& [label, at] : *axes) {
      if (!below_1000(at)) return fail("محور غير صالح: " + escape_direction_controls(label));
    }
  }
  if (shape.columns.empty()) return fail("الموديل مفيهوش أعمدة");
  for (const json::Value& c : shape.columns) {
    if (!column_valid(c, shape))
      return fail("عمود بمحور غير معروف أو مقاس غلط: " +
                  escape_direction_controls(json::write_sorted(c)));
  }
  return ok();
}

// The optional blocks beside the shape: their JSON types, the activity map's
// lists of ids and the services block.
Status check_blocks(const json::Value& doc) {
  // Without an object there are no named members to look up.
  if (!doc.is_object()) return ok();
  // The flag gives the type wanted: true for an array, false for an object. An absent block
  // passes, a JSON null does not.
  const std::pair<const char*, bool> blocks[] = {
      {"footings", true}, {"openings", true}, {"facadeMaterials", true}, {"activityMap", false}};
  for (const auto& [name, list] : blocks) {
    const json::Value* v = doc.find(name);
    if (v && !(list ? v->is_array() : v->is_object()))
      return fail("القسم " + std::string(name) + " في الموديل شكله غلط");
  }
  if (const json::Value* map = doc.find("activityMap")) {
    // Pointers are sorted instead of the members, which leaves the document as it is. The message
    // then names the smallest faulty key, whatever order the text had. The loop above has already
    // made sure that the map is an object.
    std::vector<const json::Member*> members;
    for (const json::Member& m : map->as_object()) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    for (const json::Member* m : members) {
      // An empty list of ids passes.
      const bool ids =
          m->value.is_array() && std::all_of(m->value.as_array().begin(), m->value.as_array().end(),
                                             [](const json::Value& e) { return e.is_string(); });
      if (!ids)
        return fail("ربط النشاط «" + escape_direction_controls(m->key) +
                    "» لازم يكون قايمة أكواد أنشطة");
    }
  }
  const json::Value* mep = doc.find("mep");
  if (mep && !mep->is_object()) return fail("قسم التمديدات (mep) لازم يكون كائن");
  return ok();
}

Status audit_project(sql::Connection& db, std::optional<std::int64_t> user_id,
                     std::string_view action, std::int64_t project_id, std::string_view details) {
  return audit(db, user_id, action, "project", std::to_string(project_id), details);
}

// Members of every object in ascending order of their key bytes, as the
// stored text has them: the checked drawing then equals what reading the
// stored text back would give, without a second parse of megabytes. An
// explicit stack: no recursion driven by the document's depth.
void sort_members(json::Value& doc) {
  std::vector<json::Value*> todo{&doc};
  while (!todo.empty()) {
    json::Value* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      // The pointers stay good because this array is not changed afterwards.
      for (json::Value& e : v->as_array()) todo.push_back(&e);
    } else if (v->is_object()) {
      json::Object& members = v->as_object();
      // Must come before pointers to the members are taken: sorting moves the values, and earlier
      // pointers would then lead to other members.
      std::sort(members.begin(), members.end(),
                [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
      for (json::Member& m : members) todo.push_back(&m.value);
    }
  }
}

// An empty optional means that the project has no row; an error is kept for a failing query or
// unreadable text. The row does not record inheritance, so the caller states it.
Result<std::optional<VillaModelRecord>> own_row(sql::Connection& db, std::int64_t project_id,
                                                bool inherited) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT name, imported_at, model FROM prj_villa_models WHERE "
                          "project_id=?",
                          project_id));
  ORVEL_ASSIGN(bool found, st.step());
  if (!found) return std::optional<VillaModelRecord>();
  VillaModelRecord rec;
  rec.inherited = inherited;
  ORVEL_READ(rec.name, st.text(0));
  ORVEL_READ(rec.imported_at, st.text(1));
  // A view, so it is parsed while the statement still stands on this row.
  ORVEL_ASSIGN(std::string_view text, st.text_view(2));
  ORVEL_READ(rec.model, json::parse(text));
  return std::optional<VillaModelRecord>(std::move(rec));
}

}  // namespace

std::string drawing_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const json::Digits d = json::shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  const std::string digits(d.digits, d.count);
  // The point position counts digits before the decimal point: 12.5 has digits 125 and point 2,
  // hence exponent 1.
  const int exponent = d.point - 1;
  // Exponents from -4 to 15 are written plainly, so 9.5e15 becomes 9500000000000000.0 and 1e16
  // takes the exponent form. Zero is kept out of this branch.
  if (value != 0 && (exponent >= 16 || exponent < -4)) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
  }
  // The zeros after "0." come from the negative point: 0.0001 has digit 1 and point -3, giving
  // three zeros and then the 1.
  if (d.point <= 0)
    return out + "0." + std::string(static_cast<std::size_t>(-d.point), '0') + digits;
  const auto point = static_cast<std::size_t>(d.point);
  // Whole values are padded up to the point: digits 95 with point 16 get 14 zeros, then ".0".
  if (point >= digits.size()) return out + digits + std::string(point - digits.size(), '0') + ".0";
  return out + digits.substr(0, point) + "." + digits.substr(point);
}

Result<json::Value> parse_villa_model(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Parsed first, so that text which is not JSON, the empty text included, gets its own message
  // before the shape is considered.
  auto doc = json::parse(text);
  if (!doc) return fail("الملف ليس JSON صحيحاً: " + doc.error());
  // Read from the text, so that a key given twice is still seen and a fault
  // is placed; an over-long array is named by its length, as the document's
  // value would be read.
  auto shape = json::from_text<VillaShape>(text, json::LongArrays::kCounted);
  if (!shape)
    return fail("الملف ليس موديل فيلا (plot / axesX / axesY / levels / floors / columns): " +
                shape.error());
  ORVEL_TRY(check_geometry(*shape));
  ORVEL_TRY(check_blocks(*doc));
  // The shape served the checks; the document goes back, with members such as a title that the
  // shape does not need.
  return std::move(*doc);
}

Result<std::optional<VillaModelRecord>> load_villa_model(sql::Connection& db,
                                                         std::int64_t project_id) {
  ORVEL_ASSIGN(std::optional<VillaModelRecord> own, own_row(db, project_id, false));
  if (own) return own;
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db, "SELECT scenario_of FROM projects WHERE id=?", project_id));
  ORVEL_ASSIGN(bool found, st.step());
  // An unknown project gives no drawing, not an error.
  if (!found) return std::optional<VillaModelRecord>();
  ORVEL_ASSIGN(std::optional<std::int64_t> base, st.opt_i64(0));
  if (!base) return std::optional<VillaModelRecord>();
  // Goes one step up: if the base has no row of its own, its own scenario_of is not followed.
  return own_row(db, *base, true);
}

Result<VillaModelRecord> store_villa_model(sql::Connection& db, std::int64_t project_id,
                                           std::string_view name, std::string_view text,
                                           std::optional<std::int64_t> user_id) {
  {
    auto live =
        sql::query_row(db, "SELECT id FROM projects WHERE id=? AND deleted_at IS NULL", project_id);
    if (!live) {
      // No row means an unknown or removed project and gets its own message; other database errors
      // are passed on as they are.
      if (live.error() == sql::kNoRows) return fail("المشروع غير موجود");
      return fail(std::move(live).error());
    }
  }
  // Tested before parsing, so an oversized text costs no parse. The limit itself is allowed, and
  // byte-order marks and blanks count towards it.
  if (text.size() > kVillaModelMaxBytes) return fail(std::string(kVillaModelTooLarge));
  ORVEL_ASSIGN(json::Value doc, parse_villa_model(text));
  // Trimmed before cutting, so outer blanks use up none of the 120 characters.
  const std::string stored_name = take_chars(trim(name), kVillaModelNameMaxChars);
  sort_members(doc);  // written in that order: the stored text's key order
  std::string model = json::write(doc);
  {
    // Not a cached statement: it would hold on to the drawing's text.
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare("INSERT INTO prj_villa_models(project_id,name,model,imported_by) "
                            "VALUES (?,?,?,?) ON CONFLICT(project_id) DO UPDATE SET "
                            "name=excluded.name, model=excluded.model, "
                            "imported_by=excluded.imported_by, "
                            "imported_at=datetime('now','localtime')"));
    ORVEL_TRY(st.bind_all(project_id, stored_name, model, user_id));
    // The text is given up before the insert runs, and the answer is built from doc instead. This
    // holds only while bind_all keeps no reference to it.
    model = std::string();
    ORVEL_TRY(st.run());
  }
  ORVEL_TRY(audit_project(db, user_id, "villa_model", project_id, stored_name));
  // The stored record: its row's name and time, and the drawing as stored.
  VillaModelRecord stored;
  {
    auto row = sql::query_row(
        db, "SELECT name, imported_at FROM prj_villa_models WHERE project_id=?", project_id);
    // The time is set by the database, so the row is read back; finding none here means that the
    // save did not take.
    if (!row) {
      if (row.error() == sql::kNoRows) return fail("تعذّر حفظ الموديل");
      return fail(std::move(row).error());
    }
    ORVEL_TRY(sql::read_columns(*row, stored.name, stored.imported_at));
  }
  stored.model = std::move(doc);
  return stored;
}

// Neither the project nor the row has to exist, and the audit entry is written even if nothing was
// deleted.
Status remove_villa_model(sql::Connection& db, std::int64_t project_id,
                          std::optional<std::int64_t> user_id) {
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_villa_models WHERE project_id=?", project_id));
  return audit_project(db, user_id, "villa_model_delete", project_id, "");
}

}  // namespace orvel
