// The duplicate finder's start command and job: the folder check, the
// options, and the groups in their wire form.

#include <fmt/format.h>

#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/dupfind.h"
#include "platform/fs.h"

namespace ordalis {

namespace {

// Takes the groups apart as it goes: a big result is held as records or
// as JSON, never fully as both.
json dup_groups_json(std::vector<DupGroup>&& groups) {
  json out = json::array();
  for (DupGroup& g : groups) {
    json files = json::array();
    for (DupFile& f : g.files) {
      json file = json::object();
      file["path"] = std::move(f.path);
      file["name"] = std::move(f.name);
      file["size"] = f.size;
      file["modified"] = f.modified;
      files.push_back(std::move(file));
    }
    std::vector<DupFile>().swap(g.files);
    json group = json::object();
    group["hash"] = std::move(g.hash);
    group["size"] = g.size;
    group["files"] = std::move(files);
    out.push_back(std::move(group));
  }
  return out;
}

// The job's operation: its result fields for the done event. The runner
// turns a cancel into "dup-done" with no groups and any other error into
// "dup-failed".
Result<json> run_dup_job(const std::string& root, const DupOptions& options, const CancelFlag& cancel,
                         const ProgressCallback& progress) {
  auto groups = find_duplicates(root, options, cancel, progress);
  if (!groups) return fail(std::move(groups.error()));
  return json{{"groups", dup_groups_json(std::move(*groups))}};
}

}  // namespace

Answer cmd_dup_start(CommandContext& ctx) {
  const std::string& dir = ctx.args.text("dir");
  // Follows links: a link to a folder is a folder the user may scan.
  auto meta = platform::stat_path(dir);
  if (!meta || meta->kind != platform::EntryKind::kDir) return fail(fmt::format("不是目录: {}", dir));

  const DupOptions options{dup_min_size_bytes(ctx.args.f64("minSizeMb")), ctx.args.flag("skipHidden")};
  return start_job(ctx, kDupJob, [root = dir, options](const CancelFlag& cancel, const ProgressCallback& progress) {
    return run_dup_job(root, options, cancel, progress);
  });
}

}  // namespace ordalis
