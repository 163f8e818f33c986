#pragma once
// The implementations that the command table names. Each feature's file
// defines its own; the table is the only place that lists them all.

#include "lib/command.h"

namespace ordalis {

// Shell (command_table.cc)
Answer cmd_app_version(CommandContext&);
Answer cmd_cancel(CommandContext&);
// Close button (close_behavior.cc)
Answer cmd_get_close_action(CommandContext&);
Answer cmd_resolve_close(CommandContext&);
// A command whose feature is not part of this build yet.
Answer cmd_not_built(CommandContext&);

// Duplicate finder (dup_command.cc)
Answer cmd_dup_start(CommandContext&);

}  // namespace ordalis
