#include "host/tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "host/tray_watcher.h"
#include "lib/blocking_pool.h"
#include "lib/close_behavior.h"
#include "platform/process.h"

namespace ordalis::host {

namespace {

constexpr std::string_view kTrayId = "main-tray";
constexpr char kTooltip[] = "Varnelo Ordalis";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";

struct Entry {
  std::string_view id;
  const char* label;
};
constexpr Entry kShow{"tray-show", "显示主窗口"};
constexpr Entry kSubmenu{"close-behavior", "关闭按钮行为"};
constexpr Entry kCloseEntries[] = {
    {"close-ask", "每次询问"}, {"close-tray", "最小化到托盘（后台运行）"}, {"close-quit", "直接退出"}};
constexpr CloseAction kCloseActions[] = {CloseAction::kAsk, CloseAction::kTray, CloseAction::kQuit};
constexpr Entry kQuit{"tray-quit", "退出"};

// The three close items, filled once when the tray is built so their ticks
// can be set again later; the first store wins.
struct CloseItems {
  std::function<void(size_t index, bool ticked)> set_tick;
};
std::atomic<CloseItems*> g_close_items{nullptr};

void remember_close_menu(CloseItems* items) {
  CloseItems* expected = nullptr;
  if (!g_close_items.compare_exchange_strong(expected, items)) delete items;
}

// ---- StatusNotifierItem ----------------------------------------------------

constexpr char kItemXml[] = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

struct StatusItem {
  HostHandle host;
  // The icon as the protocol wants it: ARGB32 in network byte order.
  std::string argb;
  bool has_icon = false;
  DbusmenuServer* menu_server = nullptr;
};

GVariant* pixmaps(const StatusItem& item) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (item.has_icon) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.argb.data(), item.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", 16, 16, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer data) {
  const auto& item = *static_cast<StatusItem*>(data);
  const std::string_view p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(std::string(kTrayId).c_str());
  if (p == "Title") return g_variant_new_string(kTooltip);
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps(item);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(item), kTooltip, "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click activates, the menu is right-click
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon names: we send pixels
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  const auto& item = *static_cast<StatusItem*>(data);
  // Activate is the host's left click; every other gesture does nothing.
  if (std::string_view(method) == "Activate") show_main_window(item.host);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr GDBusInterfaceVTable kItemVTable = {item_method, item_property, nullptr, {}};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* g_status_icon = nullptr;  // main thread
G_GNUC_END_IGNORE_DEPRECATIONS

// The XEmbed icon stands in only while no tray host shows our item, so a
// desktop that has both never shows two icons.
void show_status_icon_unless_hosted() {
  if (g_status_icon == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(g_status_icon, !item_hosted());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

DbusmenuMenuitem* dbus_item(const Entry& entry) {
  DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, entry.label);
  return mi;
}

DbusmenuMenuitem* dbus_separator() {
  DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  return mi;
}

void on_dbus_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* bound = static_cast<std::pair<HostHandle, std::string_view>*>(data);
  handle_tray_menu(bound->first, bound->second);
}

void bind_dbus_item(DbusmenuMenuitem* mi, const HostHandle& host, std::string_view id) {
  auto* bound = new std::pair<HostHandle, std::string_view>(host, id);
  g_signal_connect_data(
      mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbus_item_activated), bound,
      [](gpointer data, GClosure*) { delete static_cast<std::pair<HostHandle, std::string_view>*>(data); },
      GConnectFlags(0));
}

using DbusChecks = std::array<DbusmenuMenuitem*, 3>;

// Exports the item and its menu on the bus under a name of its own, given
// in `service`; the watcher is told about it apart from this.
Result<DbusChecks> make_status_item(const HostHandle& host, const BuiltInConfig& config, GDBusConnection* bus,
                                    std::string& service) {
  auto* item = new StatusItem{host, {}, false, nullptr};
  if (config.window_icon) {
    const auto& rgba = *config.window_icon;
    item->argb.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
      item->argb[i] = static_cast<char>(rgba[i + 3]);
      item->argb[i + 1] = static_cast<char>(rgba[i]);
      item->argb[i + 2] = static_cast<char>(rgba[i + 1]);
      item->argb[i + 3] = static_cast<char>(rgba[i + 2]);
    }
    item->has_icon = true;
  }

  // The menu.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  DbusmenuMenuitem* show = dbus_item(kShow);
  bind_dbus_item(show, host, kShow.id);
  DbusmenuMenuitem* submenu = dbus_item(kSubmenu);
  dbusmenu_menuitem_property_set(submenu, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  DbusChecks checks{};
  for (size_t i = 0; i < checks.size(); ++i) {
    checks[i] = dbus_item(kCloseEntries[i]);
    dbusmenu_menuitem_property_set(checks[i], DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(checks[i], DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       close_action() == kCloseActions[i] ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                          : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    bind_dbus_item(checks[i], host, kCloseEntries[i].id);
    dbusmenu_menuitem_child_append(submenu, checks[i]);
  }
  DbusmenuMenuitem* quit = dbus_item(kQuit);
  bind_dbus_item(quit, host, kQuit.id);
  for (DbusmenuMenuitem* mi : {show, dbus_separator(), submenu, dbus_separator(), quit}) {
    dbusmenu_menuitem_child_append(root, mi);
  }
  item->menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(item->menu_server, root);

  // The item itself.
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node == nullptr || g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kItemVTable, item,
                                                           nullptr, &error) == 0) {
    std::string why = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail("the tray icon could not be made: " + why);
  }
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(platform::process_id()) + "-1";
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /*DO_NOT_QUEUE*/),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1 /*PRIMARY_OWNER*/) {
    std::string why = error != nullptr ? error->message : "the name is taken";
    if (error != nullptr) g_error_free(error);
    return fail("the tray icon could not take its bus name: " + why);
  }
  service = std::move(name);
  return checks;
}

// ---- GtkStatusIcon ------------------------------------------------------------

struct GtkTray {
  HostHandle host;
  GtkWidget* menu = nullptr;
  std::array<GtkWidget*, 3> checks{};
  std::array<gulong, 3> check_handlers{};
};

void on_gtk_item_activated(GtkMenuItem*, gpointer data) {
  auto* bound = static_cast<std::pair<HostHandle, std::string_view>*>(data);
  handle_tray_menu(bound->first, bound->second);
}

gulong bind_gtk_item(GtkWidget* mi, const HostHandle& host, std::string_view id) {
  auto* bound = new std::pair<HostHandle, std::string_view>(host, id);
  return g_signal_connect_data(
      mi, "activate", G_CALLBACK(on_gtk_item_activated), bound,
      [](gpointer data, GClosure*) { delete static_cast<std::pair<HostHandle, std::string_view>*>(data); },
      GConnectFlags(0));
}

Result<GtkTray*> build_status_icon(const HostHandle& host, const BuiltInConfig& config) {
  auto* tray = new GtkTray{host};
  tray->menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label(kShow.label);
  bind_gtk_item(show, host, kShow.id);
  GtkWidget* submenu_item = gtk_menu_item_new_with_label(kSubmenu.label);
  GtkWidget* submenu = gtk_menu_new();
  for (size_t i = 0; i < tray->checks.size(); ++i) {
    tray->checks[i] = gtk_check_menu_item_new_with_label(kCloseEntries[i].label);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(tray->checks[i]), close_action() == kCloseActions[i]);
    tray->check_handlers[i] = bind_gtk_item(tray->checks[i], host, kCloseEntries[i].id);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), tray->checks[i]);
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(submenu_item), submenu);
  GtkWidget* quit = gtk_menu_item_new_with_label(kQuit.label);
  bind_gtk_item(quit, host, kQuit.id);
  for (GtkWidget* w : {show, gtk_separator_menu_item_new(), submenu_item, gtk_separator_menu_item_new(), quit}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
  }
  gtk_widget_show_all(tray->menu);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = nullptr;
  if (config.window_icon) {
    GBytes* bytes = g_bytes_new(config.window_icon->data(), config.window_icon->size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 64);
    g_bytes_unref(bytes);
    icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
  } else {
    icon = gtk_status_icon_new_from_icon_name("folder");
  }
  if (icon == nullptr) return fail("the tray icon could not be made");
  g_status_icon = icon;
  gtk_status_icon_set_tooltip_text(icon, kTooltip);
  gtk_status_icon_set_title(icon, kTooltip);
  gtk_status_icon_set_name(icon, std::string(kTrayId).c_str());
  // "activate" is the left click; the menu opens only on the right one.
  g_signal_connect(
      icon, "activate",
      G_CALLBACK(+[](GtkStatusIcon*, gpointer data) { show_main_window(static_cast<GtkTray*>(data)->host); }), tray);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     gtk_menu_popup_at_pointer(GTK_MENU(static_cast<GtkTray*>(data)->menu), nullptr);
                   }),
                   tray);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return tray;
}

// The file is written on a worker so the main loop never waits on the disk.
// Writes go one at a time, and a write that a later choice has overtaken is
// skipped, so the file always ends with the last choice. The counts let the
// program's end wait for a choice made just before it.
std::mutex g_saves_mutex;
std::condition_variable g_saves_settled_cv;
uint64_t g_saves_queued = 0;
uint64_t g_saves_settled = 0;

void settle_save() {
  {
    std::lock_guard lock(g_saves_mutex);
    ++g_saves_settled;
  }
  g_saves_settled_cv.notify_all();
}

void save_off_main_loop(CloseAction action) {
  static std::mutex writing;
  uint64_t mine;
  {
    std::lock_guard lock(g_saves_mutex);
    mine = ++g_saves_queued;
  }
  BlockingPool::shared().spawn(
      [action, mine](uint64_t) {
        {
          std::lock_guard lock(writing);
          bool latest;
          {
            std::lock_guard counts(g_saves_mutex);
            latest = mine == g_saves_queued;
          }
          if (latest) save_close_behavior(action);
        }
        settle_save();
      },
      [](uint64_t) { settle_save(); });
}

}  // namespace

Result<void> build_tray(const HostHandle& host, const BuiltInConfig& config) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const bool watcher = bus != nullptr && watcher_running(bus);
  DbusChecks dbus_checks{};
  std::string service;  // empty while no item is exported
  if (bus != nullptr) {
    auto made = make_status_item(host, config, bus, service);
    // Without a watcher the XEmbed icon is the tray, and one that cannot
    // be offered to a later watcher costs nothing yet.
    if (!made && watcher) return fail(std::move(made.error()));
    if (made) dbus_checks = *made;
  }
  GtkTray* gtk_tray = nullptr;
  if (watcher) {
    if (auto registered = register_with_watcher(bus, service); !registered) return registered;
  } else {
    auto made = build_status_icon(host, config);
    if (!made) return fail(std::move(made.error()));
    gtk_tray = *made;
  }
  // A property change is not an activation: setting a dbusmenu tick from
  // code never reaches item-activated. gtk_check_menu_item_set_active does
  // activate the item, so its handler is held off meanwhile.
  remember_close_menu(new CloseItems{[dbus_checks, gtk_tray](size_t i, bool ticked) {
    if (dbus_checks[i] != nullptr) {
      dbusmenu_menuitem_property_set_int(
          dbus_checks[i], DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          ticked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (gtk_tray != nullptr) {
      g_signal_handler_block(gtk_tray->checks[i], gtk_tray->check_handlers[i]);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(gtk_tray->checks[i]), ticked);
      g_signal_handler_unblock(gtk_tray->checks[i], gtk_tray->check_handlers[i]);
    }
  }});
  if (!service.empty()) {
    follow_watcher(bus, std::move(service), watcher, show_status_icon_unless_hosted);
  } else if (bus != nullptr) {
    g_object_unref(bus);
  }
  return {};
}

void sync_close_menu() {
  CloseItems* items = g_close_items.load();
  if (items == nullptr) return;
  const CloseAction now = close_action();
  for (size_t i = 0; i < 3; ++i) items->set_tick(i, now == kCloseActions[i]);
}

void handle_tray_menu(const HostHandle& host, std::string_view id) {
  if (id == kShow.id) {
    show_main_window(host);
  } else if (id == kQuit.id) {
    host->exit_app(0);
  } else {
    for (size_t i = 0; i < 3; ++i) {
      if (id != kCloseEntries[i].id) continue;
      set_close_action(kCloseActions[i]);
      save_off_main_loop(kCloseActions[i]);
      sync_close_menu();
    }
  }
}

void finish_close_saves() {
  std::unique_lock lock(g_saves_mutex);
  g_saves_settled_cv.wait(lock, [] { return g_saves_settled == g_saves_queued; });
}

bool tray_icon_visible() {
  if (item_hosted()) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return g_status_icon != nullptr && gtk_status_icon_get_visible(g_status_icon) &&
         gtk_status_icon_is_embedded(g_status_icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void show_main_window(const HostHandle& host) {
  if (!host || !host->has_main_window()) return;
  host->show_main_window();
  host->unminimize_main_window();
  host->focus_main_window();
}

}  // namespace ordalis::host
