#include <gio/gio.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/fault.h"
#include "platform/fs.h"

namespace ordalis::platform {

namespace {

inline constexpr std::string_view kTrashFailed = "Trash operation failed: ";

// The reason is read on one line, so line breaks inside it become spaces.
std::string one_line(std::string_view lead, std::string_view detail) {
  std::string out(lead);
  for (char c : detail) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

}  // namespace

Result<void> move_to_trash(const std::string& path) {
  if (names_no_file(path)) return fail(one_line(kTrashFailed, system_error_text(ENOENT)));
  if (int e = injected_fault(FaultOp::kTrash, path)) return fail(one_line(kTrashFailed, system_error_text(e)));
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) {
    std::string text = one_line(kTrashFailed, error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return {};
}

std::string file_uri(const std::string& path) {
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  char* uri = g_file_get_uri(file.get());
  std::string out(uri);
  g_free(uri);
  return out;
}

namespace {

constexpr char kFileManager[] = "org.freedesktop.FileManager1";

bool bus_answers_yes(GDBusConnection* bus, const char* method, GVariant* args) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean yes = FALSE;
  g_variant_get(reply, "(b)", &yes);
  g_variant_unref(reply);
  return yes;
}

// Whether a file manager on the session bus shows folders through the
// freedesktop interface: one that runs, or one the bus starts on demand.
// Both are asked of the bus itself, which answers at once.
bool file_manager_on_bus(GDBusConnection* bus) {
  if (bus_answers_yes(bus, "NameHasOwner", g_variant_new("(s)", kFileManager))) return true;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kFileManager;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// The folder, looked at again just before it is handed over: between the
// caller's check and now it may have become a file, which must not reach
// a program that would open it.
Result<void> still_a_folder(const std::string& folder) {
  auto meta = stat_path(folder);
  if (!meta) return fail(std::move(meta.error()));
  if (meta->kind != EntryKind::kDir) return fail(system_error_text(ENOTDIR));
  return {};
}

// Starts the desktop's handler for folders on the URI. The handler is the
// one of the folder type, not whatever the path holds at the launch, so
// even a path that changes after the last look never starts the handler
// of a file.
Result<void> launch_folder_handler(const std::string& folder) {
  if (auto still = still_a_folder(folder); !still) return still;
  std::unique_ptr<GAppInfo, GObjectUnref> app(g_app_info_get_default_for_type("inode/directory", FALSE));
  if (!app) return fail("no application is registered to show folders");
  const std::string uri = file_uri(folder);
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &error)) {
    std::string text = one_line("", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return {};
}

}  // namespace

Result<void> open_in_file_manager(const std::string& folder) {
  if (names_no_file(folder)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kOpenUri, folder)) return fail(system_error_text(e));
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus || !file_manager_on_bus(bus.get())) return launch_folder_handler(folder);
  if (auto still = still_a_folder(folder); !still) return still;
  // The file manager is told to show a folder: what stands at the path is
  // its business, and a file there is never opened. Not waited for, like a
  // program that is started; should it refuse, the folder's handler is
  // started instead.
  const std::string uri = file_uri(folder);
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus.get(), kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowFolders",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        g_clear_error(&error);
        (void)launch_folder_handler(*folder);
      },
      new std::string(folder));
  // Sent before the caller goes on, even should the process end soon after.
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return {};
}

}  // namespace ordalis::platform
