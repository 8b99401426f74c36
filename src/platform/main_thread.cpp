/*
 * Hands a callable to GLib's default main context, holding it on the heap until the destroy
 * callback frees it.
 */
#include "platform/main_thread.h"

#include <glib.h>

namespace orvel::platform {
namespace {

// Heap-held task for g_main_context_invoke.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Runs the task before returning when the caller already owns the default context.
void post_to_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), drop_task);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace orvel::platform
