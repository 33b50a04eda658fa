#include "shell/main_thread.hpp"

#include <glib.h>

#include <utility>

namespace tarvo::app::shell {

void on_main_thread(std::function<void()> job) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    job();
    return;
  }
  // Not g_main_context_invoke: when no thread owns the context (before the loop starts,
  // after it has ended) that runs the job on the calling thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace tarvo::app::shell
