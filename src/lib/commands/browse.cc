// The page's file browser: one folder at a time, the shortcuts, new
// folders, and showing a folder in the file manager.

#include <fmt/format.h>

#include "base/text.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/names.h"
#include "platform/places.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

namespace {

constexpr std::string_view kForbiddenNameChars = "\\/:*?\"<>|";

}  // namespace

Answer cmd_browse_dir(CommandContext& ctx) {
  const bool show_files = ctx.args.flag("showFiles");
  const bool skip_hidden = ctx.args.flag("skipHidden");
  std::string sent = ctx.args.opt_text("path").value_or("");
  if (sent.empty()) sent = lossy_utf8(pf::home_dir());
  auto folder = chosen_folder(std::move(sent));
  if (!folder) return fail(std::move(folder.error()));
  const std::string& text = folder->text;
  // Sizes only when files are answered: a folder-only listing asks nothing
  // per entry.
  auto listed = pf::list_directory_sized(folder->path, show_files);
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
  const auto parent = pf::parent_path(text);
  const auto last = pf::last_component(text);
  return json{
      {"path", text},
      {"parent", parent ? json(std::string(*parent)) : json(nullptr)},
      {"name", std::string(last ? *last : std::string_view(text))},
      {"dirs", rows(dirs, true)},
      {"files", rows(files, false)},
  };
}

Answer cmd_browse_quick_access(CommandContext&) {
  json volumes = json::array();
  for (const std::string& v : pf::mounted_volumes()) volumes.push_back(lossy_utf8(v));
  const std::string home = pf::home_dir();
  return json{
      {"home", lossy_utf8(home)},
      {"desktop", lossy_utf8(pf::user_folder(pf::UserFolder::kDesktop, home))},
      {"documents", lossy_utf8(pf::user_folder(pf::UserFolder::kDocuments, home))},
      {"downloads", lossy_utf8(pf::user_folder(pf::UserFolder::kDownloads, home))},
      {"volumes", std::move(volumes)},
  };
}

Answer cmd_create_folder(CommandContext& ctx) {
  const std::string& parent = ctx.args.text("parent");
  const std::string name(trim_white_space(ctx.args.text("name")));
  if (name.empty()) return fail("文件夹名不能为空");
  if (name.find_first_of(kForbiddenNameChars) != std::string::npos) return fail("文件夹名含非法字符");
  const std::string target = pf::join_path(parent, name);
  const std::string path = pf::page_target_path(target);
  if (pf::stat_path(path)) return fail("同名文件或文件夹已存在");
  if (auto made = pf::make_dir(path); !made) return fail(fmt::format("创建失败: {}", made.error()));
  return json{{"path", target}};
}

Answer cmd_open_path(CommandContext& ctx) {
  const std::string& text = ctx.args.text("path");
  const std::string path = pf::page_path(text);
  auto meta = pf::stat_path(path);
  if (!meta) return fail(fmt::format("路径不存在: {}", text));
  // A file is shown by the folder that holds it; a bare name lies in the
  // working folder. A file itself is never handed over: its default handler
  // would open it, or run it.
  std::string folder = path;
  if (meta->kind != pf::EntryKind::kDir) folder = std::string(pf::parent_path(path).value_or("."));
  if (auto opened = pf::open_in_file_manager(folder); !opened) {
    return fail(fmt::format("打开失败: {}", opened.error()));
  }
  return ok_reply();
}

}  // namespace ordalis
