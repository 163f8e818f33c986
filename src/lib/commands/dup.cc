// The duplicate finder's start command and job: the folder check, the
// options, and the groups in their wire form.

#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/dupfind.h"

namespace ordalis {

namespace {

// The groups in their wire form, written straight to text and taken apart
// as it goes: a big result is never held as records, a JSON tree and text
// at once.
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
  JsonWriter w(out);
  w.begin_array();
  for (DupGroup& g : groups) {
    w.begin_object().key("files").begin_array();
    for (const DupFile& f : g.files) {
      w.begin_object()
          .field("modified", f.modified)
          .field("name", f.name)
          .field("path", f.path)
          .field("size", f.size)
          .end_object();
    }
    std::vector<DupFile>().swap(g.files);
    w.end_array().field("hash", g.hash).field("size", g.size).end_object();
  }
  w.end_array();
  return out;
}

}  // namespace

Answer cmd_dup_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  const DupOptions options{dup_min_size_bytes(ctx.args.f64("minSizeMb")), ctx.args.flag("skipHidden")};
  // The runner turns a cancel into "dup-done" with no groups and any other
  // error into "dup-failed".
  return start_job(ctx, kDupJob,
                   [root = std::move(root->path), options](const CancelFlag& cancel, const ProgressCallback& progress)
                       -> Result<JobFields> {
                     auto groups = find_duplicates(root, options, cancel, progress);
                     if (!groups) return fail(std::move(groups.error()));
                     JobFields fields;
                     fields.set_text("groups", dup_groups_text(std::move(*groups)));
                     return fields;
                   });
}

}  // namespace ordalis
