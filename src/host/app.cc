#include "host/app.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "host/builtin_config.h"
#include "host/logging.h"
#include "host/tray.h"
#include "lib/close_behavior.h"

namespace ordalis::host {

namespace {

constexpr char kScheme[] = "ordalis";
constexpr size_t kPrepareStack = 8 * 1024 * 1024;
// A page that keeps dying is loaded again at most this often, so a web
// process that cannot stay up does not spin and fill the log.
constexpr std::chrono::seconds kMinReloadInterval{5};
// The page's own background (its stylesheet's, taken at build time): the
// window shows it from the moment it maps, before the page has painted.
constexpr char kPageBackground[] = "#" ORDALIS_PAGE_BACKGROUND;
constexpr char kOk[] = "确定";
constexpr char kCancel[] = "取消";
// Scripts and everything else only from our own pages; inline styles stay
// allowed because the page sets element styles.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

struct Shell;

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

struct Shell {
  BuiltInConfig config;
  bool automation = false;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // "main"
  WebKitWebView* view = nullptr;
  std::shared_ptr<GtkHost> host;
  std::shared_ptr<Bridge> bridge;
  int exit_code = 0;
  // The page's message boxes that are open (at most one: the page waits on it).
  std::vector<GtkWidget*> script_dialogs;
  std::optional<std::chrono::steady_clock::time_point> last_reload;
  bool reload_pending = false;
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

// Main thread. Hides "main" where a tray shows the way back to it. Without
// one (a desktop with no tray host) a hidden window could only come back
// through a second start, so it goes to the task bar instead.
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

// ---- pages ----------------------------------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shell = *static_cast<Shell*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedPage> page;
  if (uri.starts_with(kPageOrigin)) page = serve_page(shell.config.pages, webkit_uri_scheme_request_get_path(request));
  GInputStream* stream;
  if (page) {
    auto* bytes = new std::string(std::move(page->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    g_bytes_unref(body);
    const std::string type(page->media_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The page's own requests (fetch) see the type only as a header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  } else {
    stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }
  g_object_unref(stream);
}

// ---- hardening ------------------------------------------------------------

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !std::string_view(uri).starts_with(kPageOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Reloading or navigating from the menu would drop the page's state and
  // every running job's view; only editing items stay.
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr;) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    l = l->next;
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  return FALSE;
}

// ---- the page's message boxes ---------------------------------------------

struct OpenScriptDialog {
  Shell* shell;
  WebKitScriptDialog* request;
  GtkEntry* entry;  // prompt only
};

void answer_script_dialog(GtkDialog* box, gint response, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  if (response == GTK_RESPONSE_OK) {
    switch (webkit_script_dialog_get_dialog_type(open->request)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(open->request, TRUE);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(open->entry));
        break;
      default:
        break;
    }
  }
  // Anything else (取消, Escape, the window's close button) leaves the
  // engine's answer: false for a confirm, null for a prompt.
  gtk_widget_destroy(GTK_WIDGET(box));
}

void release_script_dialog(GtkWidget* box, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  auto& list = open->shell->script_dialogs;
  list.erase(std::remove(list.begin(), list.end(), box), list.end());
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
}

// Room the box keeps free on each side of it within the window.
constexpr int kDialogMargin = 48;

// A message may hold a long path with nowhere to break: it wraps anywhere,
// and no line is longer than the window leaves room for, so the box never
// grows wider than the window (nor off the screen).
void wrap_within(GtkMessageDialog* box, GtkWindow* parent) {
  int width = 0;
  if (parent != nullptr) gtk_window_get_size(parent, &width, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(box)));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    GtkLabel* label = GTK_LABEL(l->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // A hyphen at such a break would read as part of the path.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);
    if (width <= 2 * kDialogMargin) continue;
    PangoFontMetrics* metrics =
        pango_context_get_metrics(gtk_widget_get_pango_context(GTK_WIDGET(label)), nullptr, nullptr);
    const int char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
    pango_font_metrics_unref(metrics);
    if (char_width <= 0) continue;
    const int fits = (width - 2 * kDialogMargin) / char_width;
    const int chars = gtk_label_get_max_width_chars(label);
    if (chars < 0 || chars > fits) gtk_label_set_max_width_chars(label, fits);
  }
  g_list_free(children);
}

// The page's alert, confirm and prompt as message boxes of the window: the
// product's name as the title, the page's text as it stands (never markup,
// never a format), the buttons in the page's language. The page confirms
// every change to files this way, so a confirmation's default is 取消:
// Enter, pressed out of habit, never trashes or moves anything.
gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // A WebDriver session answers the page's boxes through the engine's own
  // dialog, the only one it can reach; a person never runs that mode.
  if (shell->automation) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // The page keeps nothing that leaving could lose, and the one way off
    // it is the host loading it again after a crash: leave at once.
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
    return TRUE;
  }
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* box = gtk_message_dialog_new(shell->window, flags,
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(box), std::string(shell->config.product_name).c_str());
  wrap_within(GTK_MESSAGE_DIALOG(box), shell->window);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), kCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), kOk, GTK_RESPONSE_OK);
  const GtkResponseType answer = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
  gtk_dialog_set_default_response(GTK_DIALOG(box), answer);
  GtkEntry* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = GTK_ENTRY(gtk_entry_new());
    const char* initial = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(entry, initial != nullptr ? initial : "");
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      GTK_WIDGET(entry));
  } else {
    // The focused button is what Enter presses, whatever the default.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), answer));
  }
  auto* open = new OpenScriptDialog{shell, webkit_script_dialog_ref(request), entry};
  shell->script_dialogs.push_back(box);
  g_signal_connect(box, "response", G_CALLBACK(answer_script_dialog), open);
  g_signal_connect(box, "destroy", G_CALLBACK(release_script_dialog), open);
  gtk_widget_show_all(box);
  return TRUE;
}

// ---- a crashed page ---------------------------------------------------------

void load_main_page(Shell& shell) {
  webkit_web_view_load_uri(shell.view, (std::string(kPageOrigin) + std::string(shell.config.window.page)).c_str());
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    default:
      return "was ended";
  }
}

// The page comes back in a new web process. Jobs run on and their events
// reach the new page, which follows none of them; a question the old page
// asked has nobody to answer it, so its box goes.
void reload_crashed_page(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  for (GtkWidget* box : std::vector<GtkWidget*>(shell->script_dialogs)) gtk_widget_destroy(box);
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

// ---- the window -------------------------------------------------------------

// The close button of "main", by the setting: quit lets the close go ahead
// (the last window closes and the loop ends); tray puts the window away;
// ask hands the question to the page, or puts the window away when the
// page cannot hear it.
gboolean handle_window_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  switch (close_action()) {
    case CloseAction::kQuit:
      return FALSE;
    case CloseAction::kTray:
      put_away_main_window(*shell);
      return TRUE;
    case CloseAction::kAsk:
      if (!shell->bridge->page_live() || !shell->bridge->post_event("close-ask", "null")) {
        put_away_main_window(*shell);
      }
      return TRUE;
  }
  return TRUE;
}

// Whether the machine has a GPU the web engine can draw with: a DRM render
// node this user may open.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    char* path = g_build_filename("/dev/dri", name, nullptr);
    found = g_access(path, R_OK | W_OK) == 0;
    g_free(path);
    if (found) break;
  }
  g_dir_close(dir);
  return found;
}

WebKitWebView* create_web_view(Shell& shell) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_request, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  if (shell.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  // The page is Chinese; its numbers are grouped the way that locale does,
  // whatever the user's own language.
  static const char* const kPageLanguages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(context, kPageLanguages);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a GPU the engine's GL path runs on the CPU, and building its
  // shaders there holds the first frame back by about a second; drawing
  // without it shows the same page at once. With a GPU nothing changes, nor
  // under WebDriver, whose screenshots wait on that path for a frame that
  // an unchanged page never sends.
  if (!has_render_node() && !shell.automation) {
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
  shell.bridge = Bridge::attach(view, content, shell.host);
  g_object_unref(content);
  shell.bridge->set_on_close_ask_lost([s = &shell] { put_away_main_window(*s); });

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window
                   }),
                   nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), &shell);
  // After the bridge's own handler, which marks the page gone.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_crashed_page), &shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  // Files dropped on the page are not opened as pages.
  gtk_drag_dest_unset(GTK_WIDGET(view));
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
    g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<Shell*>(data)->host->exit_app(0);
                     }),
                     &shell);
  }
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
  create_main_window(*shell);
  if (auto ok = setup_app(*shell); !ok) {
    std::fprintf(stderr, "Ordalis启动失败: %s\n", ok.error().c_str());
    shell->exit_code = 101;
    g_application_quit(G_APPLICATION(shell->app));
  }
}

struct Preparation {
  PageStore pages;
  std::optional<BuiltInConfig> config;
  std::string error;
};

void* prepare(void* data) {
  auto* p = static_cast<Preparation*>(data);
  try {
    p->config = build_builtin_config(p->pages);
  } catch (const std::exception& e) {
    p->error = e.what();
  } catch (...) {
    p->error = "unknown fault";
  }
  return nullptr;
}

// The built-in configuration is large and made on a thread with a stack of
// its own size; the main thread waits for it.
std::optional<BuiltInConfig> prepare_config() {
  Preparation p{embedded_page_store(), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kPrepareStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, prepare, &p);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!p.config) {
    std::fprintf(stderr, "the built-in configuration failed while it was being created: %s\n", p.error.c_str());
  }
  return std::move(p.config);
}

}  // namespace

int run_app(int argc, char** argv) {
  auto* shell = new Shell;  // lives to the end: workers may still reach the host
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) shell->automation = true;
  }
  shell->host = std::make_shared<GtkHost>(shell);

  if (auto logging = start_logging(); !logging) {
    std::fprintf(stderr, "Ordalis启动失败: %s\n", logging.error().c_str());
    return 101;
  }
  auto config = prepare_config();
  if (!config) return 101;
  shell->config = std::move(*config);

  // The program's name, not the path it was started by: the instance part
  // of WM_CLASS and the name the accessibility bus knows the program by.
  g_set_prgname("varnelo-ordalis");
  // GTK would end the process with 1 on its own when it has no display.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Ordalis启动失败: cannot open the display\n");
    return 101;
  }
  // The desktop matches the window to its launcher, com.quorlin.app.desktop,
  // by the class part of WM_CLASS (the launcher's StartupWMClass). Set after
  // the toolkit starts, which makes its own from the program's name.
  gdk_set_program_class(std::string(shell->config.identifier).c_str());
  // The page is dark; the window and its message boxes match it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_set_application_name(std::string(shell->config.product_name).c_str());

  shell->app = gtk_application_new(std::string(shell->config.identifier).c_str(),
                                   shell->automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell->app), nullptr, &error)) {
    std::fprintf(stderr, "Ordalis启动失败: %s\n", error->message);
    g_error_free(error);
    return 101;
  }
  // A launch that finds a running instance activates it (which shows its
  // window) and ends here; its arguments are not passed on, so a path given
  // to a second launch opens nothing.
  const int status = g_application_run(G_APPLICATION(shell->app), 0, nullptr);
  finish_close_saves();
  flush_logging();
  std::fflush(stdout);
  // Jobs may still run on the pool: no static destructor may race them.
  std::_Exit(shell->exit_code != 0 ? shell->exit_code : status);
}

}  // namespace ordalis::host
