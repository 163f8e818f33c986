#include "lib/files_trash.h"

#include "base/text.h"
#include "lib/command.h"
#include "lib/handlers.h"
#include "platform/desktop.h"
#include "platform/fs.h"

namespace ordalis {

namespace pf = platform;

namespace {

constexpr std::string_view kPermissionHint =
    " —— 无权限：文件可能为 root 所有或受系统保护，可在系统设置→隐私与安全性→完全磁盘访问权限 中授权后重试";

}  // namespace

TrashResult trash_paths_op(const std::vector<std::string>& paths) {
  TrashResult result;
  for (const std::string& path : paths) {
    if (!pf::stat_path(path)) {
      result.failed.push_back({lossy_utf8(path), "路径不存在"});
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
    result.failed.push_back({lossy_utf8(path), std::move(reason)});
  }
  return result;
}

Answer cmd_trash_paths(CommandContext& ctx) {
  const TrashResult result = trash_paths_op(ctx.args.take_texts("paths"));
  json failed = json::array();
  for (const TrashFailure& f : result.failed) failed.push_back({{"path", f.path}, {"reason", f.reason}});
  return json{{"ok", result.ok}, {"failed", std::move(failed)}};
}

}  // namespace ordalis
