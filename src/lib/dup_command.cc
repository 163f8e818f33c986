// The duplicate finder's start command and job: the folder check, the
// options, and the groups in their wire form.

#include <fmt/format.h>

#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/dupfind.h"
#include "platform/fs.h"

namespace ordalis {

namespace {

json dup_file_json(const DupFile& f) {
  return json{{"path", f.path}, {"name", f.name}, {"size", f.size}, {"modified", f.modified}};
}

json dup_groups_json(const std::vector<DupGroup>& groups) {
  json out = json::array();
  for (const DupGroup& g : groups) {
    json files = json::array();
    for (const DupFile& f : g.files) files.push_back(dup_file_json(f));
    out.push_back(json{{"hash", g.hash}, {"size", g.size}, {"files", std::move(files)}});
  }
  return out;
}

}  // namespace

Answer cmd_dup_start(CommandContext& ctx) {
  const std::string& dir = ctx.args.text("dir");
  // Follows links: a link to a folder is a folder the user may scan.
  auto meta = platform::stat_path(dir);
  if (!meta || meta->kind != platform::EntryKind::kDir) return fail(fmt::format("不是目录: {}", dir));

  const DupOptions options{dup_min_size_bytes(ctx.args.f64("minSizeMb")), ctx.args.flag("skipHidden")};
  return start_job(ctx, kDupJob,
                   [root = dir, options](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<json> {
                     auto groups = find_duplicates(root, options, cancel, progress);
                     if (!groups) return fail(std::move(groups.error()));
                     return json{{"groups", dup_groups_json(*groups)}};
                   });
}

}  // namespace ordalis
