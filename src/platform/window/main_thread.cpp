#include "platform/window/main_thread.h"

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

void post_to_main(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  // Another thread always queues the task: invoked from there while the
  // main thread is busy outside its loop (the set-up step), the context is
  // free, and the task would run on the calling thread instead.
  if (on_main_thread())
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, held, drop_task);
  else
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, held, drop_task);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace orvel::platform
