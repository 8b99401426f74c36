/*
 * Finds a command's row and calls its entry. An unknown page command returns false with respond
 * uncalled; the office route gives unknown and local-only names the same refusal.
 */
#include "app/dispatch.h"

#include <string>

namespace orvel {

bool invoke_handler(Invocation&& call, std::span<const CommandRow> table) {
  const CommandRow* row = find_command(table, call.command);
  if (!row) return false;
  row->local(*row, call);
  return true;
}

CommandResult route_remote_command(const RouteContext& ctx, std::string_view name,
                                   const json::Value& args, std::span<const CommandRow> table) {
  const CommandRow* row = find_command(table, name);
  if (!row || !row->remote) return fail(remote_refusal(name));
  return row->remote(*row, ctx, args);
}

}  // namespace orvel
