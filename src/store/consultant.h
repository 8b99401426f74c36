// The consultant's programme kept beside a project: one row per project in
// `prj_consultant`, the last import replacing the one before. The store only
// keeps the record; pairing its activities with the project's own is the
// page's work.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/consultant.h"

namespace orvel {

// Stores the programme for the project in one statement and returns it as
// read back, with the row's import time; "ما اتحفظش" when it cannot be read
// back. A project id that no project holds fails with the database's
// foreign-key text and stores nothing.
Result<ConsultantSchedule> save_consultant_schedule(sql::Connection& db, std::int64_t project_id,
                                                    const ConsultantSchedule& schedule);

// The stored programme with `imported_at` from its row; none when there is
// none or when its stored text no longer reads as a programme.
Result<std::optional<ConsultantSchedule>> get_consultant_schedule(sql::Connection& db,
                                                                  std::int64_t project_id);

// Removes the project's programme; a project without one is no error.
Status clear_consultant_schedule(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
