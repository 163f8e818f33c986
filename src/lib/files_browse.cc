// The page's file browser: one folder at a time, and the shortcuts.

#include <fmt/format.h>

#include "base/text.h"
#include "lib/command.h"
#include "lib/handlers.h"
#include "platform/fs.h"
#include "platform/names.h"
#include "platform/places.h"

namespace ordalis {

namespace pf = platform;

Answer cmd_browse_dir(CommandContext& ctx) {
  const bool show_files = ctx.args.flag("showFiles");
  const bool skip_hidden = ctx.args.flag("skipHidden");
  std::string path = ctx.args.opt_text("path").value_or("");
  if (path.empty()) path = pf::home_dir();

  auto meta = pf::stat_path(path);
  if (!meta || meta->kind != pf::EntryKind::kDir) return fail(fmt::format("不是目录: {}", lossy_utf8(path)));
  // Sizes only when files are answered: a folder-only listing asks nothing
  // per entry.
  auto listed = pf::list_directory_sized(path, show_files);
  if (!listed) return fail(fmt::format("读取失败: {}", listed.error()));

  struct Row {
    std::string name;
    uint64_t size;
  };
  std::vector<Row> dirs;
  std::vector<Row> files;
  for (pf::SizedDirEntry& e : *listed) {
    if (skip_hidden && pf::is_hidden_name(e.entry.name)) continue;
    if (e.entry.kind == pf::EntryKind::kDir) {
      dirs.push_back({std::move(e.entry.name), 0});
    } else if (show_files) {
      files.push_back({std::move(e.entry.name), e.size});
    }
  }
  const auto name_of = [](const Row& r) -> std::string_view { return r.name; };
  pf::sort_by_folded_name(dirs, name_of);
  pf::sort_by_folded_name(files, name_of);

  const auto rows = [](const std::vector<Row>& list, bool is_dir) {
    json out = json::array();
    for (const Row& r : list) out.push_back({{"name", lossy_utf8(r.name)}, {"isDir", is_dir}, {"size", r.size}});
    return out;
  };
  const auto parent = pf::parent_path(path);
  const auto last = pf::last_component(path);
  return json{
      {"path", lossy_utf8(path)},
      {"parent", parent ? json(lossy_utf8(*parent)) : json(nullptr)},
      {"name", lossy_utf8(last ? *last : std::string_view(path))},
      {"dirs", rows(dirs, true)},
      {"files", rows(files, false)},
  };
}

Answer cmd_browse_quick_access(CommandContext&) {
  json volumes = json::array();
  for (const std::string& v : pf::mounted_volumes()) volumes.push_back(lossy_utf8(v));
  return json{
      {"home", lossy_utf8(pf::home_dir())},
      {"desktop", lossy_utf8(pf::user_folder(pf::UserFolder::kDesktop))},
      {"documents", lossy_utf8(pf::user_folder(pf::UserFolder::kDocuments))},
      {"downloads", lossy_utf8(pf::user_folder(pf::UserFolder::kDownloads))},
      {"volumes", std::move(volumes)},
  };
}

}  // namespace ordalis
