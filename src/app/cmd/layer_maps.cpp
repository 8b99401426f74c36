/*
 * Passes the layer-map commands on to the store once the caller is cleared and the database is
 * locked. Listing needs a signed-in user, while saving and deleting need a writer, whose id goes
 * along with the change. The row table makes the three functions reachable by name.
 */
#include "app/cmd/layer_maps.h"

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "store/layer_maps.h"

namespace orvel {

Result<std::vector<DxfTemplate>> dxf_templates(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return list_dxf_templates(*db);
}

Status dxf_template_save(AppState& state, std::string name, std::string map) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return save_dxf_template(*db, name, map, user.id);
}

Status dxf_template_delete(AppState& state, std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return delete_dxf_template(*db, name, user.id);
}

namespace {

// Rows stand in byte order of their names: "dxf_template_save" precedes "dxf_templates" because
// '_' sorts before 's'.
constexpr CommandRow kRows[] = {
    command<&dxf_template_delete>("dxf_template_delete", kOffice, kSync, kWrites, "name"),
    command<&dxf_template_save>("dxf_template_save", kOffice, kSync, kWrites, "name", "map"),
    command<&dxf_templates>("dxf_templates", kOffice, kSync, kReads),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> layer_maps_commands() { return kRows; }

}  // namespace orvel
