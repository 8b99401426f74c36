/*
 * Stores an audit entry with a single parameterised insert and passes any failure back to the
 * caller.
 */
#include "store/audit.h"

namespace orvel {

Status audit(Connection& conn, std::optional<std::int64_t> user_id, std::string_view action,
             std::string_view entity, std::string_view entity_id, std::string_view details) {
  // Values bind by position, so the arguments must keep the column list's order.
  auto r = sql::execute(
      conn, "INSERT INTO audit_log(user_id,action,entity,entity_id,details) VALUES (?,?,?,?,?)",
      user_id, action, entity, entity_id, details);
  if (!r) return fail(std::move(r).error());
  return ok();
}

}  // namespace orvel
