// The tree export's awaited command: the format and depth read, the folder
// checked, and the text answered as {"text": ...}.

#include <algorithm>

#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "ops/tree.h"

namespace ordalis {

namespace {

Answer render_tree_text(const std::string& dir, const std::string& format, uint64_t max_depth,
                        std::vector<std::string> ignore, bool dirs_only, bool skip_hidden) {
  // The format is refused before anything else is looked at.
  const std::optional<TreeFormat> form = tree_format_from_text(format);
  if (!form) return fail("format 仅支持 tree / markdown / json");
  const TreeOptions options{.ignore = std::move(ignore),
                            .max_depth = std::clamp(max_depth, kTreeMinDepth, kTreeMaxDepth),
                            .skip_hidden = skip_hidden,
                            .include_files = !dirs_only,
                            .format = *form};
  auto root = chosen_folder(dir);
  if (!root) return fail(std::move(root.error()));
  // The text can run to megabytes: it is written once, already escaped,
  // straight into the answer.
  std::string out = "{\"text\":\"";
  render_tree(root->path, options, TreeTextForm::kJsonString, out);
  out += "\"}";
  return WrittenJson{std::move(out)};
}

}  // namespace

Answer cmd_tree_render(CommandContext& ctx) {
  return render_tree_text(ctx.args.text("dir"), ctx.args.text("format"), ctx.args.u64("maxDepth"),
                          ctx.args.take_texts("ignore"), ctx.args.flag("dirsOnly"), ctx.args.flag("skipHidden"));
}

}  // namespace ordalis
