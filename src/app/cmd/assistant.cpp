#include "app/cmd/assistant.h"

#include <utility>

#include "app/ai/chat.h"
#include "app/ai/key_store.h"
#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"

namespace orvel {

Result<std::optional<std::string>> ai_key_status(AppHandle& app, AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(const std::string dir, app_data_dir(app));
  return ai_key_hint(dir);
}

Result<std::optional<std::string>> ai_key_set(AppHandle& app, AppState& state, std::string key) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(const std::string dir, app_data_dir(app));
  ORVEL_TRY(save_ai_key(dir, key));
  return ai_key_hint(dir);
}

Status ai_key_clear(AppHandle& app, AppState& state) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(const std::string dir, app_data_dir(app));
  return delete_ai_key(dir);
}

Result<std::string> ai_call(AppHandle& app, std::string body) {
  AppState* state = app.state();
  if (!state) return fail(state_not_managed("ai_call"));
  ORVEL_TRY(require_writer(*state, kWriterRoles));
  ORVEL_ASSIGN(const std::string dir, app_data_dir(app));
  return send_chat_request(dir, body);
}

namespace {

constexpr CommandRow kRows[] = {
    command<&ai_call>("ai_call", kLocalOnly, kAsync, kReads, "body"),
    command<&ai_key_clear>("ai_key_clear", kLocalOnly, kSync, kReads),
    command<&ai_key_set>("ai_key_set", kLocalOnly, kSync, kReads, "key"),
    command<&ai_key_status>("ai_key_status", kLocalOnly, kSync, kReads),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> assistant_commands() { return kRows; }

}  // namespace orvel
