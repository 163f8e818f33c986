#include "host/app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "host/builtin_config.h"
#include "host/command_line.h"
#include "host/ending.h"
#include "host/logging.h"
#include "host/shell.h"
#include "host/startup_trace.h"
#include "host/tray.h"
#include "host/window.h"
#include "lib/close_behavior.h"
#include "lib/parallel_workers.h"
#include "platform/gpu.h"
#include "platform/process.h"

namespace ordalis::host {

namespace {

constexpr size_t kPrepareStack = 8 * 1024 * 1024;

// The web engine's switch for its renderer of shared GPU buffers, and
// whether this program set it (see run_app). Main thread.
constexpr char kNoSharedBuffers[] = "WEBKIT_DISABLE_DMABUF_RENDERER";
bool g_engine_switch_ours = false;

// The HostHandle of the desktop program. Window operations may be asked
// from any thread; they run on the main loop, where GTK lives.
class GtkHost : public Host {
 public:
  explicit GtkHost(Shell* shell) : shell_(shell) {}
  Result<void> emit(std::string_view event, std::string payload_json) override;
  bool has_main_window() override;
  void show_main_window() override;
  void hide_main_window() override;
  void unminimize_main_window() override;
  void focus_main_window() override;
  void exit_app(int code) override;

 private:
  Shell* shell_;
};

// Runs `fn` on the main loop: at once when called there, else queued.
template <class Fn>
void on_main(Fn fn) {
  auto* boxed = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Fn*>(data); });
}

Result<void> GtkHost::emit(std::string_view event, std::string payload_json) {
  if (!shell_->bridge) return fail("the page is not there yet");
  return shell_->bridge->post_event(event, std::move(payload_json));
}

bool GtkHost::has_main_window() { return shell_->window != nullptr; }

void GtkHost::show_main_window() {
  on_main([s = shell_] {
    if (s->window) gtk_widget_show(GTK_WIDGET(s->window));
  });
}

void GtkHost::hide_main_window() {
  on_main([s = shell_] { put_away_main_window(*s); });
}

void GtkHost::unminimize_main_window() {
  on_main([s = shell_] {
    if (s->window) gtk_window_deiconify(s->window);
  });
}

void GtkHost::focus_main_window() {
  on_main([s = shell_] {
    if (s->window) gtk_window_present(s->window);
  });
}

void GtkHost::exit_app(int code) {
  on_main([s = shell_, code] {
    s->exit_code = code;
    g_application_quit(G_APPLICATION(s->app));
  });
}

// The setup step: the setting first, because the tray's ticks come from it.
Result<void> setup_app(Shell& shell) {
  load_close_behavior();
  return build_tray(shell.host, shell.config);
}

void on_activate(GtkApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->view != nullptr) {
    // A later launch handed over: it only brings the window forward.
    host::show_main_window(shell->host);
    return;
  }
  trace_startup("activated");
  create_main_window(*shell);
  if (g_engine_switch_ours) g_unsetenv(kNoSharedBuffers);
  trace_startup("window shown");
  auto ok = setup_app(*shell);
  trace_startup("tray set up");
  if (!ok) {
    std::fprintf(stderr, "Ordalis启动失败: %s\n", ok.error().c_str());
    shell->exit_code = 101;
    g_application_quit(G_APPLICATION(shell->app));
  }
}

// The built-in configuration is large and made on a thread with a stack of
// its own size; the main thread waits for it.
std::optional<BuiltInConfig> prepare_config() {
  const PageStore pages = embedded_page_store();
  std::optional<BuiltInConfig> config;
  std::string error;
  const int err = platform::run_with_stack(kPrepareStack, [&] {
    try {
      config = build_builtin_config(pages);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown fault";
    }
  });
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    return std::nullopt;
  }
  if (!config) {
    std::fprintf(stderr, "the built-in configuration failed while it was being created: %s\n", error.c_str());
  }
  return config;
}

}  // namespace

int run_app(int argc, char** argv) {
  if (auto status = answer_info_option(argc, argv)) return *status;
  trace_startup("main");
  auto* shell = new Shell;  // lives to the end: workers may still reach the host
  shell->automation = automation_asked(argc, argv);
  shell->host = std::make_shared<GtkHost>(shell);

  if (auto logging = start_logging(); !logging) {
    std::fprintf(stderr, "Ordalis启动失败: %s\n", logging.error().c_str());
    return 101;
  }
  trace_startup("log opened");
  auto config = prepare_config();
  if (!config) return 101;
  trace_startup("built-in configuration made");
  shell->config = std::move(*config);

  // The program's name, not the path it was started by: the identifier, as
  // the launcher (com.quorlin.app.desktop) is named, so both parts of
  // WM_CLASS match it; also the name the accessibility bus knows it by.
  g_set_prgname(std::string(shell->config.identifier).c_str());
  // A benchmark drives the window through WebDriver yet wants it drawn as
  // a person's is; it takes no screenshots, which are what need the GL path.
  const bool as_person = !shell->automation || g_getenv("ORDALIS_AUTOMATION_WITHOUT_GL") != nullptr;
  shell->draw_without_gl = as_person && !platform::has_render_node();
  // Opening the display, the toolkit sets GL up for its windows; without a
  // GPU that loads and starts a software renderer (about 60 ms of the
  // start) for a window that never draws with it. The switch is the
  // toolkit's own and is read only here, so it is taken away again before
  // any program started from this one could inherit it; a value the user
  // set stays.
  const bool gl_off = shell->draw_without_gl && g_getenv("GDK_GL") == nullptr;
  if (gl_off) g_setenv("GDK_GL", "disable", TRUE);
  // The web engine would still first try its renderer of shared GPU
  // buffers, which asks the toolkit for GL, finds it off and warns of that
  // on every start, and whose GL context on the CPU leaves a shader cache
  // on disk. Told there is no such renderer, it draws through its plain
  // backing store and asks nothing. Its switch is read once, while the
  // window and its web view are made, and taken away after (on_activate);
  // set here, before the toolkit and the bus start threads of their own.
  g_engine_switch_ours = shell->draw_without_gl && g_getenv(kNoSharedBuffers) == nullptr;
  if (g_engine_switch_ours) g_setenv(kNoSharedBuffers, "1", TRUE);
  // GTK would end the process with 1 on its own when it has no display.
  const bool display = gtk_init_check(&argc, &argv);
  if (gl_off) g_unsetenv("GDK_GL");
  // The toolkit took its own options out, display or not.
  if (auto status = refuse_unknown_option(argc, argv)) return *status;
  if (!display) {
    std::fprintf(stderr, "Ordalis启动失败: cannot open the display\n");
    return 101;
  }
  trace_startup("toolkit started");
  // The desktop matches the window to its launcher by WM_CLASS (the
  // launcher's StartupWMClass, or its file name). The toolkit makes the
  // class part from the program's name with a capital first letter; set
  // after the toolkit starts, it stays the identifier as it is written.
  gdk_set_program_class(std::string(shell->config.identifier).c_str());
  g_set_application_name(std::string(shell->config.product_name).c_str());

  shell->app = gtk_application_new(std::string(shell->config.identifier).c_str(),
                                   shell->automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);
  end_on_signals(shell->app);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell->app), nullptr, &error)) {
    std::fprintf(stderr, "Ordalis启动失败: %s\n", error->message);
    g_error_free(error);
    return 101;
  }
  const bool remote = g_application_get_is_remote(G_APPLICATION(shell->app));
  // Without a session bus the toolkit cannot find a running instance, so
  // every launch opens a window of its own, writing to the same log.
  if (!shell->automation && g_application_get_dbus_connection(G_APPLICATION(shell->app)) == nullptr) {
    log_info("no session bus: another launch of the program will open another window");
  }
  trace_startup(remote ? "registered on the session bus: another instance runs" : "registered on the session bus");
  // Before any job: a worker thread the system refuses later would end the
  // process from within oneTBB.
  if (!remote) {
    start_parallel_workers();
    trace_startup("parallel workers started");
  }
  // A launch that finds a running instance activates it (which shows its
  // window) and ends here; its arguments are not passed on, so a path given
  // to a second launch opens nothing.
  const int status = g_application_run(G_APPLICATION(shell->app), 0, nullptr);
  if (remote) trace_startup("handed over");
  end_program(shell->exit_code != 0 ? shell->exit_code : status);
}

}  // namespace ordalis::host
