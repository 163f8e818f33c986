#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/places.h"

namespace ordalis::platform {

std::string home_dir() {
  // A home that is not absolute would make every place relative to
  // wherever the program happens to run: it counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/' && is_valid_utf8(home)) {
    return home;
  }
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir == '/') {
    return found->pw_dir;
  }
  return "/";
}

std::string user_folder(UserFolder which, const std::string& home) {
  GUserDirectory dir = G_USER_DIRECTORY_DESKTOP;
  const char* fixed = "Desktop";
  switch (which) {
    case UserFolder::kDesktop: break;
    case UserFolder::kDocuments:
      dir = G_USER_DIRECTORY_DOCUMENTS;
      fixed = "Documents";
      break;
    case UserFolder::kDownloads:
      dir = G_USER_DIRECTORY_DOWNLOAD;
      fixed = "Downloads";
      break;
  }
  // GLib reads the user's folder settings against its own idea of home
  // ($HOME as it stands, empty or not UTF-8 alike); only where that is our
  // home are its answers ours.
  if (const char* glib_home = g_get_home_dir(); glib_home != nullptr && home == glib_home) {
    if (const char* configured = g_get_user_special_dir(dir); configured != nullptr && configured[0] == '/') {
      return configured;
    }
  }
  return join_path(home, fixed);
}

namespace {

// mountinfo writes space, tab, newline and backslash as \ and three octal digits.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

bool is_volume_place(std::string_view mount_point) {
  for (std::string_view base : {"/media", "/run/media", "/mnt"}) {
    if (mount_point.starts_with(base) && (mount_point.size() == base.size() || mount_point[base.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> mount_points_of(std::string_view mountinfo) {
  std::vector<std::string> points;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    size_t field_start = 0;
    for (int field = 0; field < 4 && field_start != std::string_view::npos; ++field) {
      field_start = line.find(' ', field_start);
      if (field_start != std::string_view::npos) ++field_start;
    }
    if (field_start == std::string_view::npos) continue;
    const size_t field_end = line.find(' ', field_start);
    points.push_back(unescape_mount_field(line.substr(field_start, field_end - field_start)));
  }
  return points;
}

std::vector<std::string> mounted_volumes() {
  std::vector<std::string> volumes{"/"};
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> found;
  for (std::string& point : mount_points_of(text.str())) {
    if (is_volume_place(point)) found.push_back(std::move(point));
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (std::string& point : found) {
    if (stat_path(point)) volumes.push_back(std::move(point));
  }
  return volumes;
}

}  // namespace ordalis::platform
