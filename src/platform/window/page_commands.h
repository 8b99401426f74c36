// The page's command calls: window.webkit.messageHandlers.orvel.postMessage(
// {cmd, args}) with reply, where args is the JSON text of the arguments; the
// promise resolves to {ok: JSON text} or {err: text}. A call beyond the
// request limits is answered with the limit's text and never runs.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/shell.h"
#include "platform/task_pool.h"

namespace orvel::platform {

// Where the page's commands run: INVOKE on one of POOL's threads, never on
// the thread of the window's event loop.
struct PageCommands {
  Invoke invoke;
  std::unique_ptr<TaskPool> pool;
};

// Registers the handler "orvel" on CONTENT, answering through COMMANDS,
// which must outlive CONTENT's handler.
void receive_commands(WebKitUserContentManager* content, PageCommands& commands);

}  // namespace orvel::platform
