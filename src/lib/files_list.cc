#include "lib/files_list.h"

#include <fmt/format.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
    if (e.kind == pf::EntryKind::kOther && e.is_regular) found.push_back({std::string(e.path), 0});
    return pf::WalkControl::kContinue;
  });
  // Every path starts with `dir`, so only what follows it can differ.
  const size_t common = dir.size();
  std::sort(found.begin(), found.end(), [common](const ListedPath& a, const ListedPath& b) {
    return pf::path_order_less(std::string_view(a.path).substr(common), std::string_view(b.path).substr(common));
  });
  // One query per file, spread over the cores: on a tree of 100,000 files
  // the queries cost more than the walk. A file gone by now counts 0.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, found.size(), 512), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      if (auto meta = pf::stat_path(found[i].path)) found[i].size = meta->size;
    }
  });
  return found;
}

namespace {

// Member by member: an initializer list would copy every value once more,
// which a listing of 100,000 files feels.
json listed_file(std::string_view path, std::string_view name, uint64_t size) {
  json file = json::object();
  file["name"] = lossy_utf8(name);
  file["path"] = lossy_utf8(path);
  file["size"] = size;
  return file;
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
  std::vector<ListedPath> found = list_files_under(ctx.args.text("dir"), ctx.args.flag("skipHidden"));
  // 100,000 small objects are mostly fresh memory; filled on all cores,
  // the cost of first touching it is shared out too.
  json out = json::array();
  auto& files = out.get_ref<json::array_t&>();
  files.resize(found.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, found.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      ListedPath& f = found[i];
      json& file = files[i];
      file = json::object();
      file["name"] = lossy_utf8(pf::last_component(f.path).value_or(""));
      file["size"] = f.size;
      // Valid paths are handed over rather than copied.
      file["path"] = is_valid_utf8(f.path) ? std::move(f.path) : lossy_utf8(f.path);
    }
  });
  return json{{"files", std::move(out)}};
}

}  // namespace ordalis
