// The duplicate finder's start command and job: the folder check, the
// options, and the groups in their wire form.

#include <fmt/format.h>

#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/dupfind.h"
#include "platform/fs.h"

namespace ordalis {

namespace {

// The groups in their wire form, written straight to text and taken apart
// as it goes: a big result is never held as records, a JSON tree and text
// at once. Keys in byte-wise order, as every payload.
std::string dup_groups_text(std::vector<DupGroup>&& groups) {
  // Sized up front so that growing never holds two buffers at once; the
  // spare room lets the runner put the payload's other keys around it in
  // place.
  size_t size = 256;
  for (const DupGroup& g : groups) {
    size += 120;
    for (const DupFile& f : g.files) size += f.path.size() + f.name.size() + 72;
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (DupGroup& g : groups) {
    if (out.size() > 1) out += ',';
    out += "{\"files\":[";
    for (size_t i = 0; i < g.files.size(); ++i) {
      const DupFile& f = g.files[i];
      if (i > 0) out += ',';
      out += fmt::format("{{\"modified\":{},\"name\":", f.modified);
      append_json_string(out, f.name);
      out += ",\"path\":";
      append_json_string(out, f.path);
      out += fmt::format(",\"size\":{}}}", f.size);
    }
    std::vector<DupFile>().swap(g.files);
    out += "],\"hash\":";
    append_json_string(out, g.hash);
    out += fmt::format(",\"size\":{}}}", g.size);
  }
  out += ']';
  return out;
}

// The job's operation: its result fields for the done event. The runner
// turns a cancel into "dup-done" with no groups and any other error into
// "dup-failed".
Result<JobFields> run_dup_job(const std::string& root, const DupOptions& options, const CancelFlag& cancel,
                              const ProgressCallback& progress) {
  auto groups = find_duplicates(root, options, cancel, progress);
  if (!groups) return fail(std::move(groups.error()));
  JobFields fields;
  fields.set_text("groups", dup_groups_text(std::move(*groups)));
  return fields;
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
