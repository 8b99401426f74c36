/*
 * Looks a command name up in a table and hands the call to the row's wrapper, through `local` for
 * the page and `remote` for office computers. The shell entry first packs the argument text and
 * the reply callback into an Invocation. The path guard is process-wide state read on each office
 * call that reaches a served command, so it covers calls made after it is installed.
 */
#include "app/dispatch/router.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "core/json/parse.h"

namespace orvel {

namespace {

std::atomic<RemotePathGuard> g_path_guard{nullptr};

}  // namespace

void set_remote_path_guard(RemotePathGuard guard) { g_path_guard = guard; }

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
  // Copies `reply`, because the not-found branch below still needs it.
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
  // Loaded once, so the null test and the call use the same guard even if another thread swaps it.
  if (RemotePathGuard guard = g_path_guard.load();
      guard &&
      std::ranges::find(row->arg_keys(), std::string_view("path")) != row->arg_keys().end()) {
    if (Status allowed = guard(name, args.find("path")); !allowed) return fail(allowed.error());
  }
  return row->remote(*row, ctx, args);
}

}  // namespace orvel
