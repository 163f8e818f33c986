#pragma once
// The implementations that the command table names, one group per file of
// src/lib/commands/ (named after the commands' prefix). The table is the
// only place that lists them all.

#include "lib/command.h"

namespace ordalis {

// The shell (command_table.cc)
Answer cmd_app_version(CommandContext&);
Answer cmd_cancel(CommandContext&);
// commands/close.cc
Answer cmd_get_close_action(CommandContext&);
Answer cmd_resolve_close(CommandContext&);
// commands/browse.cc: the file browser, new folders, the file manager
Answer cmd_browse_dir(CommandContext&);
Answer cmd_browse_quick_access(CommandContext&);
Answer cmd_create_folder(CommandContext&);
Answer cmd_open_path(CommandContext&);
// commands/list.cc
Answer cmd_list_dir(CommandContext&);
Answer cmd_list_files_recursive(CommandContext&);
// commands/text.cc
Answer cmd_read_text_file(CommandContext&);
Answer cmd_write_text_file(CommandContext&);
Answer cmd_save_text_next_to_dir(CommandContext&);
// commands/trash.cc
Answer cmd_trash_paths(CommandContext&);

// The tools, each in commands/<prefix>.cc
Answer cmd_dup_start(CommandContext&);
Answer cmd_similar_start(CommandContext&);
Answer cmd_hash_start(CommandContext&);
Answer cmd_verify_checksums_start(CommandContext&);
Answer cmd_diff_start(CommandContext&);
Answer cmd_disk_start(CommandContext&);
Answer cmd_empty_start(CommandContext&);
Answer cmd_junk_start(CommandContext&);
Answer cmd_search_start(CommandContext&);
Answer cmd_hygiene_start(CommandContext&);
Answer cmd_hygiene_fix(CommandContext&);
Answer cmd_transfer_start(CommandContext&);
Answer cmd_transfer_plan(CommandContext&);
Answer cmd_rename_preview(CommandContext&);
Answer cmd_rename_apply(CommandContext&);
Answer cmd_classify_preview(CommandContext&);
Answer cmd_classify_apply(CommandContext&);
Answer cmd_tree_render(CommandContext&);

}  // namespace ordalis
