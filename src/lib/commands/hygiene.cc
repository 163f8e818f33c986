// Not built yet: the tool's commands answer that they are not implemented.

#include "lib/handlers.h"

namespace ordalis {

Answer cmd_hygiene_start(CommandContext& ctx) { return not_built(ctx); }
Answer cmd_hygiene_fix(CommandContext& ctx) { return not_built(ctx); }

}  // namespace ordalis
