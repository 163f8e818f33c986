// Not built yet: the tool's commands answer that they are not implemented.

#include "lib/handlers.h"

namespace ordalis {

Answer cmd_classify_preview(CommandContext& ctx) { return not_built(ctx); }
Answer cmd_classify_apply(CommandContext& ctx) { return not_built(ctx); }

}  // namespace ordalis
