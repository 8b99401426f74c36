#include "app/dispatch/router.h"

#include <string>
#include <utility>

#include "core/json/parse.h"

namespace orvel {

bool invoke_handler(Invocation&& call, std::span<const CommandRow> table) {
  const CommandRow* row = find_command(table, call.command);
  if (!row) return false;
  row->local(*row, call);
  return true;
}

void invoke_from_shell(const RouteContext& ctx, std::string_view command,
                       std::string_view args_json, platform::Reply reply,
                       std::span<const CommandRow> table) {
  Invocation call;
  call.command = std::string(command);
  if (auto payload = json::parse(args_json)) call.payload = std::move(*payload);
  call.app = ctx.app;
  call.state = ctx.state;
  call.respond = [reply](Result<std::string> r) {
    if (r) {
      reply(true, std::move(*r));
    } else {
      reply(false, std::move(r).error());
    }
  };
  if (!invoke_handler(std::move(call), table)) {
    reply(false, "Command " + std::string(command) + " not found");
  }
}

CommandResult route_remote_command(const RouteContext& ctx, std::string_view name,
                                   const json::Value& args, std::span<const CommandRow> table) {
  const CommandRow* row = find_command(table, name);
  if (!row || !row->remote) return fail(remote_refusal(name));
  return row->remote(*row, ctx, args);
}

}  // namespace orvel
