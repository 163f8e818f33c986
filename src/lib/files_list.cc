#include "lib/files_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "lib/command.h"
#include "lib/handlers.h"
#include "platform/fs.h"
#include "platform/names.h"
#include "platform/walk.h"

namespace ordalis {

namespace pf = platform;

std::vector<ListedPath> list_files_under(const std::string& dir, bool skip_hidden) {
  std::vector<ListedPath> found;
  pf::walk_tree(dir, pf::WalkOptions{.follow_root_link = true}, [&](const pf::WalkEntry& e) {
    if (e.depth > 0 && skip_hidden && pf::is_hidden_name(e.name)) return pf::WalkControl::kSkip;
    if (e.kind == pf::EntryKind::kOther && e.is_regular) {
      // The size is read here, relative to the open folder, rather than by a
      // second pass over full paths; a file gone by now counts 0.
      auto meta = e.dir_fd >= 0 ? pf::lstat_at(e.dir_fd, e.name.data()) : pf::stat_path(std::string(e.path));
      found.push_back({std::string(e.path), meta ? meta->size : 0});
    }
    return pf::WalkControl::kContinue;
  });
  std::sort(found.begin(), found.end(),
            [](const ListedPath& a, const ListedPath& b) { return pf::path_order_less(a.path, b.path); });
  return found;
}

namespace {

json listed_file(std::string_view path, std::string_view name, uint64_t size) {
  return json{{"path", lossy_utf8(path)}, {"name", lossy_utf8(name)}, {"size", size}};
}

}  // namespace

Answer cmd_list_dir(CommandContext& ctx) {
  const std::string& dir = ctx.args.text("dir");
  auto meta = pf::stat_path(dir);
  if (!meta || meta->kind != pf::EntryKind::kDir) return fail(fmt::format("不是目录: {}", lossy_utf8(dir)));
  auto listed = pf::list_directory_sized(dir, true);
  if (!listed) return fail(fmt::format("读取目录失败: {}", listed.error()));
  std::vector<pf::SizedDirEntry> files;
  for (pf::SizedDirEntry& e : *listed) {
    if (e.entry.kind == pf::EntryKind::kOther && e.entry.is_regular) files.push_back(std::move(e));
  }
  std::stable_sort(files.begin(), files.end(), [](const pf::SizedDirEntry& a, const pf::SizedDirEntry& b) {
    return a.entry.name < b.entry.name;
  });
  json out = json::array();
  for (const pf::SizedDirEntry& f : files) {
    out.push_back(listed_file(pf::join_path(dir, f.entry.name), f.entry.name, f.size));
  }
  return json{{"files", std::move(out)}};
}

Answer cmd_list_files_recursive(CommandContext& ctx) {
  const std::vector<ListedPath> found = list_files_under(ctx.args.text("dir"), ctx.args.flag("skipHidden"));
  json out = json::array();
  for (const ListedPath& f : found) {
    out.push_back(listed_file(f.path, pf::last_component(f.path).value_or(""), f.size));
  }
  return json{{"files", std::move(out)}};
}

}  // namespace ordalis
