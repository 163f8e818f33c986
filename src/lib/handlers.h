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
// Basic file commands (files_browse.cc, files_list.cc, files_text.cc, files_trash.cc)
Answer cmd_browse_dir(CommandContext&);
Answer cmd_browse_quick_access(CommandContext&);
Answer cmd_list_dir(CommandContext&);
Answer cmd_list_files_recursive(CommandContext&);
Answer cmd_create_folder(CommandContext&);
Answer cmd_open_path(CommandContext&);
Answer cmd_read_text_file(CommandContext&);
Answer cmd_write_text_file(CommandContext&);
Answer cmd_save_text_next_to_dir(CommandContext&);
Answer cmd_trash_paths(CommandContext&);
// A command whose feature is not part of this build yet.
Answer cmd_not_built(CommandContext&);

// Duplicate finder (dup_command.cc)
Answer cmd_dup_start(CommandContext&);

}  // namespace ordalis
