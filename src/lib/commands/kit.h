#pragma once
// What every command file shares: the folder check of the start commands
// and the runner of the jobs that work below chosen folders, the plain
// {"ok": true} reply, and turning page texts into paths.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "lib/command.h"
#include "lib/jobs.h"
#include "platform/fs.h"
#include "platform/page_path.h"

namespace ordalis {

// {"ok": true}: the answer of commands that have no other result.
json ok_reply();

// The refusal of a path that is not an existing folder.
inline constexpr std::string_view kNotAFolder = "不是目录: {}";

// Passes when `path` (the OS path made from `page_text`) names an existing
// folder, links followed (a link to a folder is a folder the user may
// choose); otherwise fails with `refusal`, whose one "{}" holds the page's
// text exactly as sent.
Result<void> check_folder(std::string_view page_text, const std::string& path, std::string_view refusal = kNotAFolder);

// A folder the page named: its text as sent, which answers and refusals
// echo, the OS path made from it once (platform::page_path), and the
// refusal its command gives when it names no folder.
struct ChosenFolder {
  std::string text;
  std::string path;
  std::string_view refusal = kNotAFolder;
};

// The folder `text` names, when it passes check_folder; otherwise its
// refusal. What every command taking a folder does first.
Result<ChosenFolder> chosen_folder(std::string text, std::string_view refusal = kNotAFolder);

// start_job for a job that works below folders its command chose, with one
// rule more: when the job starts it looks at `folders` again, in their
// order, and one that is gone or no folder any more fails the job with its
// command's own refusal. A job may start well after its command (behind
// others on the blocking pool), and an operation handed a file or nothing
// in place of its folder would search or measure what the user never
// chose, or answer as if the folder were empty.
Answer start_folder_job(CommandContext& ctx, const JobKind& kind, std::vector<ChosenFolder> folders, JobOperation op);

// The refusal of a path that is not an existing regular file.
inline constexpr std::string_view kNotAFile = "不是文件: {}";

// The metadata of `path` (links followed) when it names a regular file;
// otherwise fails with kNotAFile holding the page's text exactly as sent.
Result<platform::Metadata> check_file(std::string_view page_text, const std::string& path);

}  // namespace ordalis
