#pragma once
// The window host's state, one for the program's whole run, shared by its
// parts: the page scheme, the script dialogs, the crashed page and the
// window. Main thread only; the host handle is the way in from others.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "host/bridge.h"
#include "host/builtin_config.h"
#include "lib/host_handle.h"

namespace ordalis::host {

struct Shell {
  BuiltInConfig config;
  bool automation = false;
  // Without a GPU the page is drawn on the CPU, not through GL (see
  // create_web_view); under automation the engine's GL path stays, unless
  // ORDALIS_AUTOMATION_WITHOUT_GL is set.
  bool draw_without_gl = false;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // "main"
  WebKitWebView* view = nullptr;
  HostHandle host;
  std::shared_ptr<Bridge> bridge;
  int exit_code = 0;
  // The page's message boxes that are open (at most one: the page waits on it).
  std::vector<GtkWidget*> script_dialogs;
  std::optional<std::chrono::steady_clock::time_point> last_reload;
  bool reload_pending = false;
};

}  // namespace ordalis::host
