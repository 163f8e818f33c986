#include "host/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/process.h"

namespace ordalis::host {

namespace {

constexpr char kHandlerName[] = "ordalisStartupTrace";

// The page's own view of its start, from its time origin (the navigation's
// start): the first contentful paint the engine reports, and the first
// animation frame after the document is parsed (the paint entry may be
// missing where the engine does not record it).
constexpr char kPageProbe[] = R"JS((function () {
  if (window.top !== window) return;
  const channel = window.webkit.messageHandlers.ordalisStartupTrace;
  const tell = (what, at) => channel.postMessage(what + ' (page clock ' + Math.round(at) + ' ms)');
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) tell('page: ' + e.name, e.startTime);
    }).observe({ type: 'paint', buffered: true });
  } catch (e) {
    channel.postMessage('page: no paint timing (' + e + ')');
  }
  document.addEventListener('DOMContentLoaded', () => {
    tell('page: DOMContentLoaded', performance.now());
    requestAnimationFrame(() => requestAnimationFrame(() => tell('page: first frame after parsing', performance.now())));
  }, { once: true });
})();)JS";

// The process's start on the steady clock: its age is read once, later
// steps add the clock's progress.
std::chrono::steady_clock::time_point process_start() {
  static const auto start = [] {
    const auto now = std::chrono::steady_clock::now();
    const double age = platform::process_age_ms();
    return now - std::chrono::microseconds(static_cast<long long>((age > 0 ? age : 0) * 1000));
  }();
  return start;
}

bool painted = false;

void trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  constexpr std::string_view kSteps[] = {"load started", "load redirected", "load committed", "load finished"};
  trace_startup(kSteps[event]);
}

}  // namespace

bool startup_trace_on() {
  static const bool on = [] {
    const char* value = g_getenv("ORDALIS_STARTUP_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

void trace_startup(std::string_view step) {
  if (!startup_trace_on()) return;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start()).count();
  std::fprintf(stderr, "startup %6.0f %.*s\n", ms, static_cast<int>(step.size()), step.data());
  std::fflush(stderr);
}

void trace_page_startup(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content) {
  if (!startup_trace_on()) return;
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     trace_startup("window mapped");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(trace_load), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           static bool first = true;
                           if (first) trace_startup("view: first drawing");
                           first = false;
                           if (painted) {
                             trace_startup("view: first drawing after the page's paint");
                             painted = false;
                           }
                           return FALSE;
                         }),
                         nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  g_signal_connect(content, "script-message-received::ordalisStartupTrace",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     char* text = jsc_value_to_string(value);
                     const std::string step = text != nullptr ? text : "";
                     g_free(text);
                     trace_startup(step);
                     if (step.starts_with("page: first-contentful-paint")) painted = true;
                   }),
                   nullptr);
  WebKitUserScript* script = webkit_user_script_new(kPageProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace ordalis::host
