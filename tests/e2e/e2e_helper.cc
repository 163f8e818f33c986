// The end-to-end suite's hands on the desktop, for what WebDriver cannot
// reach: a stand-in StatusNotifierWatcher on the test's private bus, the
// tray item's properties and menu, the X11 window, a screenshot, and the
// page and the message boxes of a program that no WebDriver session runs.
//
//   e2e_helper watch                       own the watcher name; print "ready",
//                                          then "registered SERVICE" per item
//   e2e_helper iconify-watch               print "ready", then "iconify TITLE" per
//                                          request to minimise a window
//   e2e_helper props SERVICE               the item's properties as JSON
//   e2e_helper layout SERVICE PATH         the dbusmenu tree as JSON
//   e2e_helper click SERVICE PATH ID       send "clicked" to a menu item
//   e2e_helper activate SERVICE            a left click on the item
//   e2e_helper window-state TITLE          "viewable", "unmapped" or "absent"
//   e2e_helper close-window TITLE          what the close button sends
//   e2e_helper window-props TITLE          its WM_CLASS and icons as JSON
//   e2e_helper screenshot OUT.png          the whole screen
//   e2e_helper clipboard                   the CLIPBOARD selection's text as a
//                                          paste gets it; exit 3 when it holds none
//   e2e_helper first-paint TITLE MS        a starting program's window: when it
//                                          maps, when the page has painted and
//                                          how light it was before, as JSON
//
// Over the accessibility bus (AT-SPI), in the program named "com.quorlin.app";
// SEL is "id=ID" (an element of the page), "text=TEXT" (its whole text) or
// "name=NAME" (its accessible name, a button's label):
//   e2e_helper a11y-text SEL               the element's text; exit 3 when absent
//   e2e_helper a11y-type SEL TEXT          replace the text of a page field
//   e2e_helper a11y-click SEL              a real mouse click on its middle
//   e2e_helper a11y-buttons                the names of its buttons, in
//                                          document order, as JSON
//   e2e_helper a11y-focused                what has the keyboard focus: the
//                                          innermost focused element's role,
//                                          id and name, and whether the window
//                                          is the active one, as JSON; null
//                                          when nothing has it
//   e2e_helper dialog TITLE                the open message box as JSON, or null;
//                                          TITLE names the window "main"
//   e2e_helper dialog-look TITLE           the box's place beside the screen's
//                                          and "main"'s, and its lightness
//   e2e_helper key NAME                    press the key with that X name
//   e2e_helper dialog-answer LABEL         press the box's button LABEL
//   e2e_helper dialog-close TITLE          what the box's close button sends

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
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
// helper windows with the same name. Under a window manager a top-level
// window is no child of the root but of the frame the manager put around
// it, so the search goes below the other windows, two levels at most.
void find_titled(Display* d, Window w, const char* title, int depth, Window& best, long& best_area) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    bool titled = false;
    if (XFetchName(d, children[i], &name) && name != nullptr) {
      titled = std::strcmp(name, title) == 0;
      XWindowAttributes a;
      if (titled && XGetWindowAttributes(d, children[i], &a) && long(a.width) * a.height > best_area && a.width > 100) {
        best = children[i];
        best_area = long(a.width) * a.height;
      }
      XFree(name);
    }
    if (!titled && depth > 0) find_titled(d, children[i], title, depth - 1, best, best_area);
  }
  if (children != nullptr) XFree(children);
}

Window find_window(Display* d, const char* title) {
  Window best = 0;
  long best_area = 0;
  find_titled(d, DefaultRootWindow(d), title, 2, best, best_area);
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

// What the desktop reads to match a window to its launcher and to draw it:
// WM_CLASS as [instance, class], and _NET_WM_ICON as one [width, height,
// CRC-32 of its pixels as A, R, G, B bytes] per image.
int window_props(const char* title) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = find_window(d, title);
  if (w == 0) return 3;
  json out = {{"class", nullptr}, {"icons", json::array()}};
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    out["class"] = json::array({hint.res_name, hint.res_class});
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    // Format 32 arrives as C longs, whatever their width.
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
      const unsigned long width = v[i], height = v[i + 1];
      if (width * height > count - i - 2) break;
      std::string argb;
      for (unsigned long p = 0; p < width * height; ++p) {
        for (int shift = 24; shift >= 0; shift -= 8) argb += static_cast<char>(v[i + 2 + p] >> shift & 255);
      }
      out["icons"].push_back(
          {width, height, crc32(0, reinterpret_cast<const Bytef*>(argb.data()), static_cast<uInt>(argb.size()))});
      i += 2 + width * height;
    }
    XFree(data);
  }
  XCloseDisplay(d);
  std::puts(out.dump().c_str());
  return 0;
}

// Stands where a window manager would: prints "ready", then "iconify TITLE"
// for every request of a window to be minimised (what gtk_window_iconify
// sends to the root window; with no window manager nothing else happens).
int iconify_watch() {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  const Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
  XSync(d, False);
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != ClientMessage || e.xclient.message_type != change_state || e.xclient.data.l[0] != IconicState) {
      continue;
    }
    char* name = nullptr;
    std::printf("iconify %s\n", XFetchName(d, e.xclient.window, &name) && name != nullptr ? name : "");
    std::fflush(stdout);
    if (name != nullptr) XFree(name);
  }
}

// What a window's close button sends.
void send_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

int close_window(const char* title) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = find_window(d, title);
  if (w == 0) return 1;
  send_close(d, w);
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

// The window's pixels on a coarse grid, as 0xRRGGBB (the display is Xvfb's
// 24-bit TrueColor); empty when the window cannot be read.
std::vector<unsigned long> grid_pixels(Display* d, Window w, int columns, int rows) {
  XWindowAttributes a;
  std::vector<unsigned long> out;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return out;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      out.push_back(XGetPixel(image, (2 * c + 1) * a.width / (2 * columns), (2 * r + 1) * a.height / (2 * rows)) &
                    0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return out;
}

double luma(unsigned long rgb) {
  return (0.2126 * double(rgb >> 16 & 255) + 0.7152 * double(rgb >> 8 & 255) + 0.0722 * double(rgb & 255)) / 255.0;
}

double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// Watches a program that is starting: when its window is first on the
// screen, when the page has painted (the window stops being one colour),
// and the lightest colour the window showed before that. Times are the
// wall clock in ms, to set against the moment the caller started it.
int first_paint(const char* title, int timeout_ms) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const double deadline = now_ms() + timeout_ms;
  json out = {{"mapped", nullptr}, {"painted", nullptr}, {"lightest", 0.0}};
  double lightest = 0.0;
  while (now_ms() < deadline) {
    const Window w = find_window(d, title);
    const auto pixels = w != 0 ? grid_pixels(d, w, 24, 16) : std::vector<unsigned long>{};
    if (!pixels.empty()) {
      if (out["mapped"].is_null()) out["mapped"] = now_ms();
      std::vector<unsigned long> colours(pixels);
      std::sort(colours.begin(), colours.end());
      colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
      if (colours.size() >= 3) {
        out["painted"] = now_ms();
        break;
      }
      for (unsigned long c : colours) lightest = std::max(lightest, luma(c));
    }
    g_usleep(5000);
  }
  out["lightest"] = std::round(lightest * 100) / 100;
  XCloseDisplay(d);
  std::puts(out.dump().c_str());
  return 0;
}

// Asks the CLIPBOARD selection's owner for UTF-8 text into a window of our
// own, as a paste into another program would. Texts large enough for the
// incremental protocol are not needed by any test and fail.
int clipboard() {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom into = XInternAtom(d, "E2E_CLIPBOARD", False);
  XConvertSelection(d, selection, utf8, into, w, CurrentTime);
  XFlush(d);
  XEvent e{};
  for (int waited = 0;; waited += 10) {
    if (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) break;
    if (waited >= 5000) {
      std::fputs("no answer from the clipboard's owner\n", stderr);
      return 1;
    }
    g_usleep(10000);
  }
  if (e.xselection.property == None) return 3;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, into, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      type == XInternAtom(d, "INCR", False) || format != 8) {
    std::fputs("the clipboard's text did not come in one piece\n", stderr);
    return 1;
  }
  std::fwrite(data, 1, count, stdout);
  XFree(data);
  XCloseDisplay(d);
  return 0;
}

// ---- AT-SPI ---------------------------------------------------------------------

constexpr char kProgramName[] = "com.quorlin.app";
constexpr guint kStateActive = 1;
constexpr guint kStateFocused = 12;
constexpr guint kStateModal = 16;
constexpr guint kStateShowing = 25;
constexpr guint kStateDefault = 39;

struct Ref {
  std::string bus, path;
};

// Makes pointer and key events as the user's devices would.
const Ref kInput{"org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller"};

GDBusConnection* a11y_bus() {
  static GDBusConnection* bus = [] {
    GVariant* reply = call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr);
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (c == nullptr) {
      std::fprintf(stderr, "no accessibility bus: %s\n", error->message);
      std::exit(1);
    }
    return c;
  }();
  return bus;
}

// nullptr when the object does not answer (it went away meanwhile).
GVariant* a11y_call(const Ref& ref, const char* iface, const char* method, GVariant* params, const char* reply_type) {
  return g_dbus_connection_call_sync(a11y_bus(), ref.bus.c_str(), ref.path.c_str(), iface, method, params,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// By index, as the client library does: some objects answer GetChildren
// with nothing.
std::vector<Ref> children(const Ref& ref) {
  std::vector<Ref> out;
  GVariant* count = a11y_call(ref, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), "(v)");
  if (count == nullptr) return out;
  GVariant* value = nullptr;
  g_variant_get(count, "(v)", &value);
  const gint n = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(count);
  for (gint i = 0; i < n; ++i) {
    GVariant* reply = a11y_call(ref, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
    if (reply == nullptr) continue;
    const gchar *bus = nullptr, *path = nullptr;
    g_variant_get(reply, "((&s&o))", &bus, &path);
    if (std::string_view(path) != "/org/a11y/atspi/null") out.push_back({bus, path});
    g_variant_unref(reply);
  }
  return out;
}

std::string string_reply(GVariant* reply) {
  if (reply == nullptr) return {};
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::string out = text;
  g_variant_unref(reply);
  return out;
}

std::string name_of(const Ref& ref) {
  GVariant* reply = a11y_call(ref, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
  if (reply == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// AT-SPI's role numbers (AtspiRole). Their names are no interface: where
// one release says "push button", a later one says "button".
constexpr guint kRoleAlert = 2, kRoleDialog = 16, kRoleFrame = 23, kRoleLabel = 29, kRolePushButton = 43,
                kRoleText = 61;

guint role_of(const Ref& ref) {
  GVariant* reply = a11y_call(ref, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
  if (reply == nullptr) return 0;
  guint role = 0;
  g_variant_get(reply, "(u)", &role);
  g_variant_unref(reply);
  return role;
}

bool implements(const Ref& ref, std::string_view iface) {
  GVariant* reply = a11y_call(ref, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, "(as)");
  if (reply == nullptr) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* name = nullptr;
  bool found = false;
  while (g_variant_iter_loop(iter, "&s", &name)) found = found || iface == name;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return found;
}

// Asked only of what has text: the toolkit complains of every other.
std::string text_of(const Ref& ref) {
  if (!implements(ref, "org.a11y.atspi.Text")) return {};
  return string_reply(a11y_call(ref, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"));
}

std::string attribute(const Ref& ref, const char* key) {
  GVariant* reply = a11y_call(ref, "org.a11y.atspi.Accessible", "GetAttributes", nullptr, "(a{ss})");
  if (reply == nullptr) return {};
  GVariant* dict = g_variant_get_child_value(reply, 0);
  const gchar* value = nullptr;
  std::string out = g_variant_lookup(dict, key, "&s", &value) ? value : "";
  g_variant_unref(dict);
  g_variant_unref(reply);
  return out;
}

bool has_state(const Ref& ref, guint state) {
  GVariant* reply = a11y_call(ref, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
  if (reply == nullptr) return false;
  GVariant* words = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
  const bool on = state / 32 < n && (bits[state / 32] >> (state % 32) & 1u) != 0;
  g_variant_unref(words);
  g_variant_unref(reply);
  return on;
}

std::optional<Ref> program() {
  for (const Ref& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (name_of(app) == kProgramName) return app;
  }
  return std::nullopt;
}

// Depth first, in document order; `match` sees each element once.
template <class Match>
std::optional<Ref> find(const Ref& from, const Match& match, int depth = 0) {
  if (match(from)) return from;
  if (depth > 80) return std::nullopt;
  for (const Ref& child : children(from)) {
    if (auto hit = find(child, match, depth + 1)) return hit;
  }
  return std::nullopt;
}

std::optional<Ref> find_element(std::string_view selector) {
  auto app = program();
  if (!app) return std::nullopt;
  if (selector.starts_with("id=")) {
    const std::string id(selector.substr(3));
    return find(*app, [&](const Ref& r) { return attribute(r, "id") == id; });
  }
  if (selector.starts_with("text=")) {
    const std::string text(selector.substr(5));
    return find(*app, [&](const Ref& r) { return text_of(r) == text; });
  }
  if (selector.starts_with("name=")) {
    const std::string name(selector.substr(5));
    return find(*app, [&](const Ref& r) { return name_of(r) == name; });
  }
  std::fprintf(stderr, "a selector is id=..., text=... or name=...\n");
  std::exit(2);
}

Ref element_or_exit(std::string_view selector) {
  auto ref = find_element(selector);
  if (!ref) {
    std::fprintf(stderr, "no element %.*s\n", int(selector.size()), selector.data());
    std::exit(3);
  }
  return *ref;
}

int a11y_text(const char* selector) {
  std::puts(text_of(element_or_exit(selector)).c_str());
  return 0;
}

// A click as the pointer makes it, not an accessibility action: the page's
// handler may open a message box and hold its process until it is answered.
int a11y_click(const char* selector) {
  GVariant* reply = a11y_call(element_or_exit(selector), "org.a11y.atspi.Component", "GetExtents",
                              g_variant_new("(u)", 0u), "((iiii))");
  if (reply == nullptr) return 1;
  gint x, y, w, h;
  g_variant_get(reply, "((iiii))", &x, &y, &w, &h);
  return a11y_call(kInput, "org.a11y.atspi.DeviceEventController", "GenerateMouseEvent",
                   g_variant_new("(iis)", x + w / 2, y + h / 2, "b1c"), "()") != nullptr
             ? 0
             : 1;
}

// What a screen reader lists as the program's buttons.
int a11y_buttons() {
  auto app = program();
  if (!app) return 3;
  json names = json::array();
  find(*app, [&](const Ref& r) {
    if (role_of(r) == kRolePushButton) names.push_back(name_of(r));
    return false;
  });
  std::puts(names.dump().c_str());
  return 0;
}

// The innermost focused element is what a key reaches; `active` says
// whether the program's window is the active one (a page in a window that
// is not draws no focus ring).
int a11y_focused() {
  auto app = program();
  if (!app) return 3;
  json out = nullptr;
  find(*app, [&](const Ref& r) {
    if (has_state(r, kStateFocused)) out = {{"role", role_of(r)}, {"id", attribute(r, "id")}, {"name", name_of(r)}};
    return false;
  });
  bool active = false;
  for (const Ref& window : children(*app))
    active = active || (role_of(window) == kRoleFrame && has_state(window, kStateActive));
  if (out.is_object()) out["active"] = active;
  std::puts(out.dump().c_str());
  return 0;
}

bool key(guint code, const char* text, guint how) {
  return a11y_call(kInput, "org.a11y.atspi.DeviceEventController", "GenerateKeyboardEvent",
                   g_variant_new("(isu)", static_cast<gint>(code), text, how), "()") != nullptr;
}

// Replaces the text of a page field as a user does: a click into it,
// Ctrl+A, then the keys (the page's fields take no text set from outside).
int a11y_type(const char* selector, const char* text) {
  constexpr guint kSym = 3, kString = 4, kLock = 5, kUnlock = 6;
  constexpr guint kControlMask = 1u << 2;
  if (a11y_click(selector) != 0) return 1;
  g_usleep(200 * 1000);  // the click has to land before the keys
  if (!(key(kControlMask, "", kLock) && key('a', "", kSym) && key(kControlMask, "", kUnlock))) return 1;
  // In pieces: a long text typed in one request outlasts the bus's answer.
  constexpr size_t kPiece = 128;
  const std::string_view all(text);
  for (size_t at = 0; at < all.size();) {
    size_t end = std::min(all.size(), at + kPiece);
    while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) ++end;  // whole characters
    if (!key(0, std::string(all.substr(at, end - at)).c_str(), kString)) return 1;
    at = end;
  }
  return 0;
}

// The program's top-level windows other than "main" are its message boxes.
std::optional<Ref> open_dialog() {
  auto app = program();
  if (!app) return std::nullopt;
  for (const Ref& window : children(*app)) {
    const guint role = role_of(window);
    if ((role == kRoleAlert || role == kRoleDialog) && has_state(window, kStateShowing)) return window;
  }
  return std::nullopt;
}

struct BoxContent {
  json labels = json::array(), buttons = json::array(), fields = json::array();
  json default_button = nullptr;  // the one Enter presses
  std::vector<Ref> button_refs;
};

void collect(const Ref& from, BoxContent& box) {
  for (const Ref& child : children(from)) {
    if (!has_state(child, kStateShowing)) continue;
    const guint role = role_of(child);
    if (role == kRoleLabel && !name_of(child).empty()) box.labels.push_back(name_of(child));
    if (role == kRoleText) box.fields.push_back(text_of(child));
    if (role == kRolePushButton) {
      box.buttons.push_back(name_of(child));
      box.button_refs.push_back(child);
      if (has_state(child, kStateDefault)) box.default_button = name_of(child);
    }
    collect(child, box);
  }
}

// The X window of the box: the mapped top-level that stands for the window
// "main" (found by its title), or 0.
Window dialog_window(Display* d, const char* main_title) {
  const Window main = find_window(d, main_title);
  Window root = DefaultRootWindow(d), parent, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (main == 0 || !XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    Window owner = 0;
    XWindowAttributes a;
    if (XGetTransientForHint(d, kids[i], &owner) && owner == main && XGetWindowAttributes(d, kids[i], &a) &&
        a.map_state == IsViewable) {
      found = kids[i];
    }
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

// The title as the window manager reads it (UTF-8).
std::string window_title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

int dialog(const char* main_title) {
  auto box = open_dialog();
  if (!box) {
    std::puts("null");
    return 0;
  }
  BoxContent content;
  collect(*box, content);
  json title = nullptr;
  if (Display* d = open_display()) {
    if (const Window w = dialog_window(d, main_title)) title = window_title(d, w);
    XCloseDisplay(d);
  }
  // title: null when no window of the box stands for "main".
  json out = {{"title", title},
              {"modal", has_state(*box, kStateModal)},
              {"text", content.labels},
              {"fields", content.fields},
              {"buttons", content.buttons},
              {"default", content.default_button}};
  std::puts(out.dump().c_str());
  return 0;
}

// A window's place on the screen: [x, y, width, height].
json geometry(Display* d, Window w) {
  XWindowAttributes a;
  Window child;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child)) return nullptr;
  return json::array({x, y, a.width, a.height});
}

// How the open box sits and looks: its place, the screen's and the window
// "main"'s sizes, and the mean lightness of its pixels (0 black, 1 white).
int dialog_look(const char* main_title) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = dialog_window(d, main_title);
  if (w == 0) {
    XCloseDisplay(d);
    return 3;
  }
  double sum = 0;
  const auto pixels = grid_pixels(d, w, 32, 32);
  for (unsigned long p : pixels) sum += luma(p);
  const Screen* screen = DefaultScreenOfDisplay(d);
  json out = {
      {"box", geometry(d, w)},
      {"main", geometry(d, find_window(d, main_title))},
      {"screen", json::array({WidthOfScreen(screen), HeightOfScreen(screen)})},
      {"lightness", pixels.empty() ? json(nullptr) : json(std::round(sum / double(pixels.size()) * 100) / 100)}};
  XCloseDisplay(d);
  std::puts(out.dump().c_str());
  return 0;
}

int dialog_answer(const char* label) {
  auto box = open_dialog();
  if (!box) return 3;
  BoxContent content;
  collect(*box, content);
  for (size_t i = 0; i < content.button_refs.size(); ++i) {
    if (content.buttons[i] == label) {
      return a11y_call(content.button_refs[i], "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), "(b)") !=
                     nullptr
                 ? 0
                 : 1;
    }
  }
  std::fprintf(stderr, "no button %s\n", label);
  return 3;
}

// A key pressed and released as the keyboard would, by its X name
// ("Return", "Escape").
int press_key(const char* name) {
  constexpr guint kSym = 3;
  const KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) {
    std::fprintf(stderr, "no key %s\n", name);
    return 2;
  }
  return key(static_cast<guint>(sym), "", kSym) ? 0 : 1;
}

int dialog_close(const char* main_title) {
  Display* d = open_display();
  if (d == nullptr) return 1;
  const Window w = dialog_window(d, main_title);
  if (w != 0) send_close(d, w);
  XCloseDisplay(d);
  return w != 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view cmd = argv[1];
  if (cmd == "watch") return watch();
  if (cmd == "iconify-watch") return iconify_watch();
  if (cmd == "props" && argc == 3) return props(argv[2]);
  if (cmd == "layout" && argc == 4) return layout(argv[2], argv[3]);
  if (cmd == "click" && argc == 5) return click(argv[2], argv[3], std::atoi(argv[4]));
  if (cmd == "activate" && argc == 3) return activate(argv[2]);
  if (cmd == "window-state" && argc == 3) return window_state(argv[2]);
  if (cmd == "close-window" && argc == 3) return close_window(argv[2]);
  if (cmd == "window-props" && argc == 3) return window_props(argv[2]);
  if (cmd == "screenshot" && argc == 3) return screenshot(argv[2]);
  if (cmd == "clipboard" && argc == 2) return clipboard();
  if (cmd == "first-paint" && argc == 4) return first_paint(argv[2], std::atoi(argv[3]));
  if (cmd == "a11y-text" && argc == 3) return a11y_text(argv[2]);
  if (cmd == "a11y-type" && argc == 4) return a11y_type(argv[2], argv[3]);
  if (cmd == "a11y-click" && argc == 3) return a11y_click(argv[2]);
  if (cmd == "a11y-buttons" && argc == 2) return a11y_buttons();
  if (cmd == "a11y-focused" && argc == 2) return a11y_focused();
  if (cmd == "dialog" && argc == 3) return dialog(argv[2]);
  if (cmd == "dialog-answer" && argc == 3) return dialog_answer(argv[2]);
  if (cmd == "dialog-close" && argc == 3) return dialog_close(argv[2]);
  if (cmd == "dialog-look" && argc == 3) return dialog_look(argv[2]);
  if (cmd == "key" && argc == 3) return press_key(argv[2]);
  return usage();
}
