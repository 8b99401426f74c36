// The audit log: one row per sign-in and per stored change, naming who did
// what to which record. Rows are only ever added.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "store/db.h"

namespace orvel {

// Inserts one `audit_log` row; no user stores NULL, empty entity id and
// details are stored as empty texts. Runs in whatever transaction the caller
// has open and neither begins nor ends one.
Status audit(Connection& conn, std::optional<std::int64_t> user_id, std::string_view action,
             std::string_view entity, std::string_view entity_id, std::string_view details);

}  // namespace orvel
