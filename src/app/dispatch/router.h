// The road from a command name and its JSON arguments to a body and back:
// the page's invoke handler and the office server's command router.
#pragma once

#include <span>
#include <string_view>

#include "app/dispatch/commands.h"
#include "platform/shell.h"

namespace orvel {

// The page's call: false when the name is none of the table's commands (the
// window shell then answers "Command {name} not found"); otherwise the
// command's wrapper has taken the call and answers it exactly once.
bool invoke_handler(Invocation&& call, std::span<const CommandRow> table = program_commands());

// The page's call as the window shell delivers it: the arguments' JSON text
// (text that is not JSON counts as a raw byte body) and the shell's reply. A
// name the table does not know is answered "Command {name} not found".
void invoke_from_shell(const RouteContext& ctx, std::string_view command,
                       std::string_view args_json, platform::Reply reply,
                       std::span<const CommandRow> table = program_commands());

// One command forwarded by an office computer. Names outside the table, and
// commands that run only locally, are refused with a text naming them. A
// command with a "path" argument passes the installed path guard first.
CommandResult route_remote_command(const RouteContext& ctx, std::string_view name,
                                   const json::Value& args,
                                   std::span<const CommandRow> table = program_commands());

// The office route's rule for file paths, installed by the office network:
// it sees the command's name and its "path" argument (null when absent) and
// refuses a path the forwarding computer may not hand to the main device.
using RemotePathGuard = Status (*)(std::string_view command, const json::Value* path);
void set_remote_path_guard(RemotePathGuard guard);

}  // namespace orvel
