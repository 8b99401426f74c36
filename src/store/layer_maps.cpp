/*
 * Keeps the layer maps in one table keyed by name, and writes an audit row after each successful
 * save or delete. Saving normalises the name and the JSON before anything reaches the database, so
 * the audit row carries the name as stored. Listing tolerates damaged rows, while saving refuses
 * bad input.
 */
#include "store/layer_maps.h"

#include <string>
#include <utility>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/audit.h"

namespace orvel {

Result<std::vector<DxfTemplate>> list_dxf_templates(sql::Connection& db) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT name, map, updated_at FROM dxf_templates ORDER BY "
                          "updated_at DESC"));
  std::vector<DxfTemplate> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    DxfTemplate& t = out.emplace_back();
    ORVEL_READ(t.name, r.text(0));
    ORVEL_ASSIGN(std::string_view map, r.text_view(1));
    auto value = json::parse(map);
    // A map that does not parse leaves the entry's map null instead of failing the whole list.
    if (value) t.map = std::move(*value);
    ORVEL_READ(t.updated_at, r.text(2));
    return ok();
  }));
  return out;
}

Status save_dxf_template(sql::Connection& db, std::string_view name, std::string_view map,
                         std::optional<std::int64_t> user_id) {
  // Trimming comes before the cut, so leading spaces do not use up the 80 characters.
  const std::string stored_name = take_chars(trim(name), kLayerMapNameMaxChars);
  if (stored_name.empty()) return fail("اكتب اسم القالب (اسم المكتب مثلاً)");
  auto value = json::parse(map);
  if (!value) return fail("القالب مش JSON: " + value.error());
  if (!value->is_object()) return fail("القالب شكله غلط");
  // The update sets updated_at itself; otherwise a map saved again would keep its old place in the
  // list.
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO dxf_templates(name,map) VALUES (?,?) ON CONFLICT(name) DO "
                         "UPDATE SET map=excluded.map, updated_at=datetime('now','localtime')",
                         stored_name, json::write_sorted(*value)));
  return audit(db, user_id, "dxf_template", "template", stored_name, "");
}

Status delete_dxf_template(sql::Connection& db, std::string_view name,
                           std::optional<std::int64_t> user_id) {
  ORVEL_TRY(sql::execute(db, "DELETE FROM dxf_templates WHERE name=?", name));
  return audit(db, user_id, "dxf_template_delete", "template", name, "");
}

}  // namespace orvel
