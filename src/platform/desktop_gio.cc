#include <gio/gio.h>

#include <cerrno>
#include <memory>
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

Result<void> open_in_file_manager(const std::string& folder) {
  if (names_no_file(folder)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kOpenUri, folder)) return fail(system_error_text(e));
  const std::string uri = file_uri(folder);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = one_line("", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return {};
}

}  // namespace ordalis::platform
