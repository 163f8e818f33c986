// The end-to-end suite's hands on the desktop, for what WebDriver cannot
// reach: a stand-in StatusNotifierWatcher on the test's private bus, the
// tray item's properties and menu, the X11 window, a screenshot.
//
//   e2e_helper watch                       own the watcher name; print "ready",
//                                          then "registered SERVICE" per item
//   e2e_helper props SERVICE               the item's properties as JSON
//   e2e_helper layout SERVICE PATH         the dbusmenu tree as JSON
//   e2e_helper click SERVICE PATH ID       send "clicked" to a menu item
//   e2e_helper activate SERVICE            a left click on the item
//   e2e_helper window-state TITLE          "viewable", "unmapped" or "absent"
//   e2e_helper close-window TITLE          what the close button sends
//   e2e_helper screenshot OUT.png          the whole screen

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using nlohmann::json;

namespace {

int usage() {
  std::fputs("usage: see the head of e2e_helper.cc\n", stderr);
  return 2;
}

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    std::exit(1);
  }
  return bus;
}

// ---- the watcher ----------------------------------------------------------

constexpr char kWatcherXml[] = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item may name its object path instead of a bus name.
    std::printf("registered %s\n", service[0] == '/' ? sender : service);
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer) {
  const std::string_view p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

int watch() {
  GDBusConnection* bus = session_bus();
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {watcher_call, watcher_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &result);
  if (result != 1) {
    std::fputs("cannot own the watcher name\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// ---- reading the item -------------------------------------------------------

json to_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    json j = to_json(inner);
    g_variant_unref(inner);
    return j;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(v, nullptr);
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    const auto* bytes = static_cast<const unsigned char*>(g_variant_get_fixed_array(v, &n, 1));
    return json::array_t(bytes, bytes + n);
  }
  if (g_variant_type_is_dict_entry(g_variant_get_type(v))) {
    GVariant* key = g_variant_get_child_value(v, 0);
    GVariant* value = g_variant_get_child_value(v, 1);
    json j = json::array({to_json(key), to_json(value)});
    g_variant_unref(key);
    g_variant_unref(value);
    return j;
  }
  if (g_variant_is_container(v)) {
    const bool dict = g_variant_type_is_array(g_variant_get_type(v)) &&
                      g_variant_type_is_dict_entry(g_variant_type_element(g_variant_get_type(v)));
    json j = dict ? json::object() : json::array();
    for (gsize i = 0, n = g_variant_n_children(v); i < n; ++i) {
      GVariant* child = g_variant_get_child_value(v, i);
      json c = to_json(child);
      if (dict) {
        j[c[0].get<std::string>()] = c[1];
      } else {
        j.push_back(c);
      }
      g_variant_unref(child);
    }
    return j;
  }
  return nullptr;
}

GVariant* call(const char* service, const char* path, const char* iface, const char* method, GVariant* params) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), service, path, iface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "%s.%s failed: %s\n", iface, method, error->message);
    std::exit(1);
  }
  return reply;
}

int props(const char* service) {
  GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  std::puts(to_json(reply)[0].dump().c_str());
  return 0;
}

// {id, props, children} per menu item.
json layout_item(const json& item) {
  json out = {{"id", item[0]}, {"props", item[1]}, {"children", json::array()}};
  for (const json& child : item[2]) out["children"].push_back(layout_item(child));
  return out;
}

int layout(const char* service, const char* path) {
  GVariant* reply = call(service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::puts(layout_item(to_json(reply)[1]).dump().c_str());
  return 0;
}

int click(const char* service, const char* path, int id) {
  call(service, path, "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  return 0;
}

int activate(const char* service) {
  call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  return 0;
}

// ---- X11 ----------------------------------------------------------------------

// The biggest top-level window with the title: the toolkit keeps small
// helper windows with the same name.
Window find_window(Display* d, const char* title) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr, best = 0;
  unsigned n = 0;
  long best_area = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name != nullptr) {
      XWindowAttributes a;
      if (std::strcmp(name, title) == 0 && XGetWindowAttributes(d, children[i], &a) &&
          long(a.width) * a.height > best_area && a.width > 100) {
        best = children[i];
        best_area = long(a.width) * a.height;
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return best;
}

// Windows come and go while we look (a phase's program is still ending):
// a window that vanished between two requests is simply not there.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  XSetErrorHandler(ignore_x_error);
  return XOpenDisplay(nullptr);
}

int window_state(const char* title) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = find_window(d, title);
  XWindowAttributes a;
  if (w == 0 || !XGetWindowAttributes(d, w, &a)) {
    std::puts("absent");
  } else {
    std::printf("%s %dx%d\n", a.map_state == IsViewable ? "viewable" : "unmapped", a.width, a.height);
  }
  XCloseDisplay(d);
  return 0;
}

int close_window(const char* title) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = find_window(d, title);
  if (w == 0) return 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

int screenshot(const char* out) {
  gdk_init(nullptr, nullptr);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr || !gdk_pixbuf_save(shot, out, "png", nullptr, nullptr)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view cmd = argv[1];
  if (cmd == "watch") return watch();
  if (cmd == "props" && argc == 3) return props(argv[2]);
  if (cmd == "layout" && argc == 4) return layout(argv[2], argv[3]);
  if (cmd == "click" && argc == 5) return click(argv[2], argv[3], std::atoi(argv[4]));
  if (cmd == "activate" && argc == 3) return activate(argv[2]);
  if (cmd == "window-state" && argc == 3) return window_state(argv[2]);
  if (cmd == "close-window" && argc == 3) return close_window(argv[2]);
  if (cmd == "screenshot" && argc == 3) return screenshot(argv[2]);
  return usage();
}
