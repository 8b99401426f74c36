// The commands of the drawing-import layer maps, one per consulting office:
// listed for every signed-in user, saved and deleted by writers.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "store/types/template.h"

namespace orvel {

struct AppState;

Result<std::vector<DxfTemplate>> dxf_templates(AppState& state);
Status dxf_template_save(AppState& state, std::string name, std::string map);
Status dxf_template_delete(AppState& state, std::string name);

}  // namespace orvel
