#include "host/window.h"

#include <string>

#include "host/crashed_page.h"
#include "host/hardening.h"
#include "host/logging.h"
#include "host/page_scheme.h"
#include "host/script_dialogs.h"
#include "host/startup_trace.h"
#include "host/tray.h"
#include "lib/close_behavior.h"

namespace ordalis::host {

namespace {

// The page's own background (its stylesheet's, taken at build time): the
// window shows it from the moment it maps, before the page has painted.
constexpr char kPageBackground[] = "#" ORDALIS_PAGE_BACKGROUND;

// Hands the close question to the page, or puts the window away when the
// page cannot hear it.
void ask_the_page(Shell& shell) {
  if (!shell.bridge->page_live() || !shell.bridge->post_event("close-ask", "null")) put_away_main_window(shell);
}

// The close button of "main", by the setting: quit lets the close go ahead
// (the last window closes and the loop ends); tray puts the window away;
// ask hands the question to the page. Where no tray shows the icon, a
// remembered tray would only ever minimise the window, with 退出 out of
// reach in a menu nobody sees: the page is asked instead, each time, and
// its answer tray minimises the window for that close only.
gboolean handle_window_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  switch (close_action()) {
    case CloseAction::kQuit: return FALSE;
    case CloseAction::kTray:
      if (tray_icon_visible()) {
        put_away_main_window(*shell);
        return TRUE;
      }
      if (static bool told = false; !told) {
        told = true;
        log_info(
            "no tray shows the icon: the close button asks again instead of hiding the window, "
            "so that the program can still be quit");
      }
      ask_the_page(*shell);
      return TRUE;
    case CloseAction::kAsk: ask_the_page(*shell); return TRUE;
  }
  return TRUE;
}

WebKitWebView* create_web_view(Shell& shell) {
  // The page comes from memory and keeps nothing, so the engine keeps
  // nothing either: no website data or cache folder of its own on disk
  // (the default context would make them, named after the program).
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_page_scheme(context, shell.config.pages);
  if (shell.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  // The page is Chinese; its numbers are grouped the way that locale does,
  // whatever the user's own language.
  static const char* const kPageLanguages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(context, kPageLanguages);

  WebKitSettings* settings = webkit_settings_new();
  harden_settings(settings);
  // Without a GPU the engine's GL path runs on the CPU, and building its
  // shaders there holds the first frame back by about a second; drawing
  // without it shows the same page at once. With a GPU nothing changes, nor
  // under WebDriver, whose screenshots wait on that path for a frame that
  // an unchanged page never sends.
  if (shell.draw_without_gl) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, "default-content-security-policy",
                                            kContentSecurityPolicy, nullptr));
  g_object_unref(settings);
  GdkRGBA background;
  gdk_rgba_parse(&background, kPageBackground);
  webkit_web_view_set_background_color(view, &background);
  trace_startup("web view made");
  shell.bridge = Bridge::attach(view, content, shell.host);
  trace_page_startup(shell.window, view, content);
  g_object_unref(content);
  shell.bridge->set_on_close_ask_lost([s = &shell] { put_away_main_window(*s); });

  harden_web_view(view);
  attach_script_dialogs(view, shell);
  // After the bridge's own handler, which marks the page gone.
  attach_crash_reload(view, shell);
  return view;
}

// The installed theme's icon, named after the identifier as the launcher
// names it, so docks and the task switcher draw it sharp at any size; a
// program that runs from its build folder has every built-in size instead.
// Set as the default, the message boxes carry it too.
void set_window_icon(const BuiltInConfig& config) {
  const std::string name(config.identifier);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) {
    gtk_window_set_default_icon_name(name.c_str());
    return;
  }
  GList* icons = nullptr;
  for (const auto& png : config.window_icon_sizes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) break;
    const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr) {
      icons = g_list_append(icons, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    }
    g_object_unref(loader);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

// Without a tray (a desktop with no tray host) a hidden window could only
// come back through a second start, so it goes to the task bar instead.
void put_away_main_window(Shell& shell) {
  if (shell.window == nullptr) return;
  if (tray_icon_visible()) {
    gtk_widget_hide(GTK_WIDGET(shell.window));
    return;
  }
  static bool told = false;
  if (!told) {
    told = true;
    log_info("no tray shows the icon: the window is minimised to the task bar instead of hidden");
  }
  gtk_window_iconify(shell.window);
}

void create_main_window(Shell& shell) {
  const WindowConfig& wc = shell.config.window;
  GtkWidget* window = gtk_application_window_new(shell.app);
  shell.window = GTK_WINDOW(window);
  gtk_window_set_title(shell.window, std::string(wc.title).c_str());
  gtk_window_set_default_size(shell.window, wc.width, wc.height);
  gtk_window_set_role(shell.window, std::string(wc.label).c_str());
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("* { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  set_window_icon(shell.config);
  shell.view = create_web_view(shell);
  // The minimum is the page's, not the frame's.
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), wc.min_width, wc.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "delete-event", G_CALLBACK(handle_window_event), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     s->window = nullptr;
                   }),
                   &shell);
  load_main_page(shell);
  // The page is dark; the window and its message boxes match it. Switching
  // the theme reloads it (40 to 100 ms on a loaded machine): done here, the
  // web process is already starting meanwhile, a second launch that only
  // hands over never pays it, and nothing has been shown in the light one.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(shell.window);

  if (shell.automation) {
    g_signal_connect(webkit_web_view_get_context(shell.view), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* s = static_cast<Shell*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(s->config.product_name).c_str());
                       webkit_application_info_set_version(info, s->config.package_version.major,
                                                           s->config.package_version.minor,
                                                           s->config.package_version.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          return static_cast<Shell*>(d)->view;
                                        }),
                                        s);
                     }),
                     &shell);
    // The session closing its browsing context ends the program.
    g_signal_connect(shell.view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer data) { static_cast<Shell*>(data)->host->exit_app(0); }),
                     &shell);
  }
}

}  // namespace ordalis::host
