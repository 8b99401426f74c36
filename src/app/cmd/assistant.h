// AI assistant commands: the service key kept protected on this computer
// (status, store, remove; the page sees only a hint) and forwarding one
// request of the page to the service. All of them run only for this
// computer's page: the key never travels to another device.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

// The hint of the stored key, or null without a readable one. Any signed-in user.
Result<std::optional<std::string>> ai_key_status(AppHandle& app, AppState& state);

// Stores KEY (trimmed, checked, protected); the hint of the key stored.
Result<std::optional<std::string>> ai_key_set(AppHandle& app, AppState& state, std::string key);

// Removes the stored key; no key is no error.
Status ai_key_clear(AppHandle& app, AppState& state);

// Sends the request text BODY with the stored key; the service's reply text.
// Runs off the page's thread and holds no lock while it waits.
Result<std::string> ai_call(AppHandle& app, std::string body);

}  // namespace orvel
