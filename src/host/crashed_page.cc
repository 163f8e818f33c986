#include "host/crashed_page.h"

#include <chrono>
#include <string>

#include "host/bridge.h"
#include "host/logging.h"
#include "host/script_dialogs.h"

namespace ordalis::host {

namespace {

// A page that keeps dying is loaded again at most this often, so a web
// process that cannot stay up does not spin and fill the log.
constexpr std::chrono::seconds kMinReloadInterval{5};

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    default: return "was ended";
  }
}

void reload_crashed_page(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  close_script_dialogs(*shell);
  if (shell->reload_pending) return;
  const auto now = std::chrono::steady_clock::now();
  std::chrono::milliseconds wait{0};
  if (shell->last_reload && now - *shell->last_reload < kMinReloadInterval) {
    wait = std::chrono::duration_cast<std::chrono::milliseconds>(kMinReloadInterval - (now - *shell->last_reload));
  }
  log_error(std::string("the page's web process ") + termination_text(reason) + "; loading the page again" +
            (wait.count() > 0 ? " in " + std::to_string((wait.count() + 999) / 1000) + " s" : ""));
  shell->reload_pending = true;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer d) -> gboolean {
        auto* s = static_cast<Shell*>(d);
        s->reload_pending = false;
        s->last_reload = std::chrono::steady_clock::now();
        load_main_page(*s);
        return G_SOURCE_REMOVE;
      },
      shell, nullptr);
}

}  // namespace

void load_main_page(Shell& shell) {
  webkit_web_view_load_uri(shell.view, (std::string(kPageOrigin) + std::string(shell.config.window.page)).c_str());
}

void attach_crash_reload(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_crashed_page), &shell);
}

}  // namespace ordalis::host
