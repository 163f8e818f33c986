#include "ops/trash.h"

#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/page_path.h"

namespace ordalis {

namespace pf = platform;

namespace {

constexpr std::string_view kMissing = "路径不存在";
constexpr std::string_view kPermissionHint =
    " —— 无权限：文件可能为 root 所有或受系统保护，可在系统设置→隐私与安全性→完全磁盘访问权限 中授权后重试";

// An absolute path whose every component names itself.
bool plain_absolute(std::string_view path) {
  if (!path.starts_with('/')) return false;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view component = path.substr(at, end - at);
    if (component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return true;
}

}  // namespace

TrashResult trash_paths_op(const std::vector<std::string>& paths) {
  TrashResult result;
  for (const std::string& text : paths) {
    const std::string path = pf::page_path(text);
    if (!plain_absolute(text) || !pf::stat_path(path)) {
      result.failed.push_back({text, std::string(kMissing)});
      continue;
    }
    auto moved = pf::move_to_trash(path);
    if (moved) {
      ++result.ok;
      continue;
    }
    std::string reason = std::move(moved.error());
    if (reason.find("Permission") != std::string::npos || reason.find("denied") != std::string::npos) {
      reason += kPermissionHint;
    }
    result.failed.push_back({text, std::move(reason)});
  }
  return result;
}

}  // namespace ordalis
