#include "host/tray_watcher.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "host/logging.h"

namespace ordalis::host {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// What the tray is now, changed only by the bus's own messages.
struct WatcherState {
  GDBusConnection* bus = nullptr;  // null until followed
  std::string service;
  void (*on_change)() = nullptr;
  // Registered with the watcher that now owns its name.
  bool registered = false;
  // That watcher says a tray host shows its items.
  bool hosted = false;
  // Counts the watcher's comings and goings: an answer about an earlier
  // watcher is not taken for the present one.
  uint64_t generation = 0;
};
WatcherState g_watcher;  // main thread

// Asks the watcher whether a tray host shows items; the answer lands in
// g_watcher when it comes.
void ask_if_hosted() {
  if (g_watcher.bus == nullptr) return;
  g_dbus_connection_call(
      g_watcher.bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        if (reinterpret_cast<uintptr_t>(data) != g_watcher.generation) {
          if (reply != nullptr) g_variant_unref(reply);
          return;
        }
        bool hosted = false;
        if (reply != nullptr) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          hosted = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        g_watcher.hosted = hosted;
        g_watcher.on_change();
      },
      reinterpret_cast<gpointer>(static_cast<uintptr_t>(g_watcher.generation)));
}

// A watcher took the name: a panel that started after us, or one that
// restarted. The item registers with it without holding the main loop.
void register_with_new_watcher() {
  g_dbus_connection_call(
      g_watcher.bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", g_watcher.service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (reinterpret_cast<uintptr_t>(data) != g_watcher.generation) {
          g_clear_error(&error);
          return;
        }
        if (reply == nullptr) {
          log_error(std::string("the tray icon could not be registered with the new tray: ") + error->message);
          g_error_free(error);
          return;
        }
        g_watcher.registered = true;
        ask_if_hosted();
      },
      reinterpret_cast<gpointer>(static_cast<uintptr_t>(g_watcher.generation)));
}

}  // namespace

bool watcher_running(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

Result<void> register_with_watcher(GDBusConnection* bus, const std::string& service) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                                "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    return fail("the tray icon could not be registered: " + why);
  }
  g_variant_unref(reply);
  return {};
}

void follow_watcher(GDBusConnection* bus, std::string service, bool registered, void (*on_change)()) {
  g_watcher.bus = bus;
  g_watcher.service = std::move(service);
  g_watcher.on_change = on_change;
  g_watcher.registered = registered;
  static bool skip_first = false;
  skip_first = registered;
  g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) {
        ++g_watcher.generation;
        if (skip_first) {
          skip_first = false;  // the watcher we registered with at the start
          ask_if_hosted();
          return;
        }
        g_watcher.registered = false;
        g_watcher.hosted = false;
        register_with_new_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        skip_first = false;
        ++g_watcher.generation;
        g_watcher.registered = false;
        g_watcher.hosted = false;
        g_watcher.on_change();
      },
      nullptr, nullptr);
  // A tray host coming or going; the watcher is asked again rather than
  // trusted to say which one is left.
  g_dbus_connection_signal_subscribe(
      bus, kWatcherName, nullptr, nullptr, "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer) {
        const std::string_view name = signal;
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered" ||
            name == "PropertiesChanged") {
          ask_if_hosted();
        }
      },
      nullptr, nullptr);
}

bool item_hosted() { return g_watcher.registered && g_watcher.hosted; }

}  // namespace ordalis::host
