#include "lib/command.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"

namespace ordalis {

Answer cmd_app_version(CommandContext&) { return json{{"version", ORDALIS_VERSION}}; }

// Any cancel command cancels any job, whatever its kind.
Answer cmd_cancel(CommandContext& ctx) {
  cancel_job(ctx.args.text("jobId"));
  return ok_reply();
}

namespace {

using K = ArgKind;
constexpr auto kDirect = CommandKind::kDirect;
constexpr auto kAwaited = CommandKind::kAwaited;

constexpr ArgRule kResolveClose[] = {{"action", K::kText}, {"remember", K::kBool}};
constexpr ArgRule kBrowseDir[] = {{"path", K::kOptText}, {"showFiles", K::kBool}, {"skipHidden", K::kBool}};
constexpr ArgRule kDir[] = {{"dir", K::kText}};
constexpr ArgRule kDirSkipHidden[] = {{"dir", K::kText}, {"skipHidden", K::kBool}};
constexpr ArgRule kCreateFolder[] = {{"parent", K::kText}, {"name", K::kText}};
constexpr ArgRule kPath[] = {{"path", K::kText}};
constexpr ArgRule kReadText[] = {{"path", K::kText}, {"maxBytes", K::kOptU64}};
constexpr ArgRule kWriteText[] = {{"path", K::kText}, {"content", K::kText}};
constexpr ArgRule kSaveNextTo[] = {{"dir", K::kText}, {"content", K::kText}, {"ext", K::kText}};
constexpr ArgRule kPaths[] = {{"paths", K::kTextList}};
constexpr ArgRule kJobId[] = {{"jobId", K::kText}};
constexpr ArgRule kDupStart[] = {{"dir", K::kText}, {"minSizeMb", K::kF64}, {"skipHidden", K::kBool}};
constexpr ArgRule kSimilarStart[] = {{"dir", K::kText}, {"threshold", K::kU32}, {"skipHidden", K::kBool}};
constexpr ArgRule kHashStart[] = {{"paths", K::kTextList}, {"algo", K::kText}};
constexpr ArgRule kVerifyStart[] = {{"checksumsPath", K::kText}};
constexpr ArgRule kDiffStart[] = {{"left", K::kText}, {"right", K::kText}, {"compareContent", K::kBool}};
constexpr ArgRule kJunkStart[] = {
    {"dir", K::kText}, {"groups", K::kTextList}, {"minAgeDays", K::kU64}, {"skipHidden", K::kBool}};
constexpr ArgRule kSearchStart[] = {{"dir", K::kText},
                                    {"namePattern", K::kText},
                                    {"nameIsRegex", K::kBool},
                                    {"contentPattern", K::kText},
                                    {"contentIsRegex", K::kBool},
                                    {"skipHidden", K::kBool}};
constexpr ArgRule kIssues[] = {{"issues", K::kJsonList}};
constexpr ArgRule kTransferStart[] = {{"items", K::kJsonList}, {"isMove", K::kBool}};
constexpr ArgRule kTransferPlan[] = {{"paths", K::kTextList}, {"targetDir", K::kText}, {"policy", K::kText}};
constexpr ArgRule kRenamePreview[] = {{"paths", K::kTextList}, {"rules", K::kAnyJson}};
constexpr ArgRule kItems[] = {{"items", K::kJsonList}};
constexpr ArgRule kClassifyPreview[] = {
    {"dir", K::kText}, {"mode", K::kText}, {"maps", K::kTextList}, {"other", K::kBool}, {"skipHidden", K::kBool}};
constexpr ArgRule kTreeRender[] = {{"dir", K::kText},        {"format", K::kText},   {"maxDepth", K::kUsize},
                                   {"ignore", K::kTextList}, {"dirsOnly", K::kBool}, {"skipHidden", K::kBool}};

constexpr std::span<const ArgRule> kNoArgs{};

const CommandEntry kCommands[] = {
    {"app_version", kDirect, kNoArgs, cmd_app_version},
    {"get_close_action", kDirect, kNoArgs, cmd_get_close_action},
    {"resolve_close", kDirect, kResolveClose, cmd_resolve_close},
    {"browse_dir", kDirect, kBrowseDir, cmd_browse_dir},
    {"browse_quick_access", kDirect, kNoArgs, cmd_browse_quick_access},
    {"list_dir", kDirect, kDir, cmd_list_dir},
    {"list_files_recursive", kAwaited, kDirSkipHidden, cmd_list_files_recursive},
    {"create_folder", kDirect, kCreateFolder, cmd_create_folder},
    {"open_path", kDirect, kPath, cmd_open_path},
    {"read_text_file", kDirect, kReadText, cmd_read_text_file},
    {"write_text_file", kDirect, kWriteText, cmd_write_text_file},
    {"save_text_next_to_dir", kDirect, kSaveNextTo, cmd_save_text_next_to_dir},
    {"trash_paths", kAwaited, kPaths, cmd_trash_paths},
    {"dup_cancel", kDirect, kJobId, cmd_cancel},
    {"similar_cancel", kDirect, kJobId, cmd_cancel},
    {"hash_cancel", kDirect, kJobId, cmd_cancel},
    {"diff_cancel", kDirect, kJobId, cmd_cancel},
    {"disk_cancel", kDirect, kJobId, cmd_cancel},
    {"empty_cancel", kDirect, kJobId, cmd_cancel},
    {"junk_cancel", kDirect, kJobId, cmd_cancel},
    {"search_cancel", kDirect, kJobId, cmd_cancel},
    {"hygiene_cancel", kDirect, kJobId, cmd_cancel},
    {"transfer_cancel", kDirect, kJobId, cmd_cancel},
    {"dup_start", kDirect, kDupStart, cmd_dup_start},
    {"similar_start", kDirect, kSimilarStart, cmd_similar_start},
    {"hash_start", kDirect, kHashStart, cmd_hash_start},
    {"verify_checksums_start", kDirect, kVerifyStart, cmd_verify_checksums_start},
    {"diff_start", kDirect, kDiffStart, cmd_diff_start},
    {"disk_start", kDirect, kDirSkipHidden, cmd_disk_start},
    {"empty_start", kDirect, kDirSkipHidden, cmd_empty_start},
    {"junk_start", kDirect, kJunkStart, cmd_junk_start},
    {"search_start", kDirect, kSearchStart, cmd_search_start},
    {"hygiene_start", kDirect, kDirSkipHidden, cmd_hygiene_start},
    {"hygiene_fix", kAwaited, kIssues, cmd_hygiene_fix},
    {"transfer_start", kDirect, kTransferStart, cmd_transfer_start},
    {"transfer_plan", kAwaited, kTransferPlan, cmd_transfer_plan},
    {"rename_preview", kAwaited, kRenamePreview, cmd_rename_preview},
    {"rename_apply", kAwaited, kItems, cmd_rename_apply},
    {"classify_preview", kAwaited, kClassifyPreview, cmd_classify_preview},
    {"classify_apply", kAwaited, kItems, cmd_classify_apply},
    {"tree_render", kAwaited, kTreeRender, cmd_tree_render},
};

static_assert(std::size(kCommands) == 41);

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace ordalis
