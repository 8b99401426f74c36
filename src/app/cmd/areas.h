// The areas whose rows make up the command table. An area keeps its bodies
// and its rows in src/app/cmd/<area>.cpp and answers them from
// `<area>_commands()`; adding an area is one line here.
#pragma once

#include <span>

#include "app/dispatch/commands.h"

#define ORVEL_COMMAND_AREAS(X) \
  X(activities)                \
  X(app)                       \
  X(assistant)                 \
  X(backup)                    \
  X(baselines)                 \
  X(calendars)                 \
  X(codes)                     \
  X(consultant)                \
  X(drawings)                  \
  X(exports)                   \
  X(files)                     \
  X(mobile)                    \
  X(finance)                   \
  X(layer_maps)                \
  X(net)                       \
  X(progress)                  \
  X(projects)                  \
  X(qa)                        \
  X(recovery)                  \
  X(relations)                 \
  X(reports)                   \
  X(scratch)                   \
  X(settings)                  \
  X(takeoff)                   \
  X(templates)                 \
  X(undo)                      \
  X(updates)                   \
  X(users)                     \
  X(villa_models)              \
  X(wbs)

namespace orvel {

#define ORVEL_DECLARE_AREA(area) std::span<const CommandRow> area##_commands();
ORVEL_COMMAND_AREAS(ORVEL_DECLARE_AREA)
#undef ORVEL_DECLARE_AREA

}  // namespace orvel
