// The recycle bin as the page reaches it.

#include "ops/trash.h"
#include "lib/handlers.h"

namespace ordalis {

Answer cmd_trash_paths(CommandContext& ctx) {
  const TrashResult result = trash_paths_op(ctx.args.take_texts("paths"));
  json failed = json::array();
  for (const TrashFailure& f : result.failed) failed.push_back({{"path", f.path}, {"reason", f.reason}});
  return json{{"ok", result.ok}, {"failed", std::move(failed)}};
}

}  // namespace ordalis
