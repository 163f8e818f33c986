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

constexpr ArgSpec kResolveClose[] = {{"action", K::kText}, {"remember", K::kBool}};
constexpr ArgSpec kBrowseDir[] = {{"path", K::kOptText}, {"showFiles", K::kBool}, {"skipHidden", K::kBool}};
constexpr ArgSpec kDir[] = {{"dir", K::kText}};
constexpr ArgSpec kDirSkipHidden[] = {{"dir", K::kText}, {"skipHidden", K::kBool}};
constexpr ArgSpec kCreateFolder[] = {{"parent", K::kText}, {"name", K::kText}};
constexpr ArgSpec kPath[] = {{"path", K::kText}};
constexpr ArgSpec kReadText[] = {{"path", K::kText}, {"maxBytes", K::kOptU64}};
constexpr ArgSpec kWriteText[] = {{"path", K::kText}, {"content", K::kText}};
constexpr ArgSpec kSaveNextTo[] = {{"dir", K::kText}, {"content", K::kText}, {"ext", K::kText}};
constexpr ArgSpec kPaths[] = {{"paths", K::kTextList}};
constexpr ArgSpec kJobId[] = {{"jobId", K::kText}};
constexpr ArgSpec kDupStart[] = {{"dir", K::kText}, {"minSizeMb", K::kF64}, {"skipHidden", K::kBool}};
constexpr ArgSpec kSimilarStart[] = {{"dir", K::kText}, {"threshold", K::kU32}, {"skipHidden", K::kBool}};
constexpr ArgSpec kHashStart[] = {{"paths", K::kTextList}, {"algo", K::kText}};
constexpr ArgSpec kVerifyStart[] = {{"checksumsPath", K::kText}};
constexpr ArgSpec kDiffStart[] = {{"left", K::kText}, {"right", K::kText}, {"compareContent", K::kBool}};
constexpr ArgSpec kJunkStart[] = {{"dir", K::kText}, {"groups", K::kTextList},
                                  {"minAgeDays", K::kU64}, {"skipHidden", K::kBool}};
constexpr ArgSpec kSearchStart[] = {{"dir", K::kText},           {"namePattern", K::kText},
                                    {"nameIsRegex", K::kBool},   {"contentPattern", K::kText},
                                    {"contentIsRegex", K::kBool}, {"skipHidden", K::kBool}};
constexpr ArgSpec kIssues[] = {{"issues", K::kJsonList}};
constexpr ArgSpec kTransferStart[] = {{"items", K::kJsonList}, {"isMove", K::kBool}};
constexpr ArgSpec kTransferPlan[] = {{"paths", K::kTextList}, {"targetDir", K::kText}, {"policy", K::kText}};
constexpr ArgSpec kRenamePreview[] = {{"paths", K::kTextList}, {"rules", K::kAnyJson}};
constexpr ArgSpec kItems[] = {{"items", K::kJsonList}};
constexpr ArgSpec kClassifyPreview[] = {{"dir", K::kText},   {"mode", K::kText}, {"maps", K::kTextList},
                                        {"other", K::kBool}, {"skipHidden", K::kBool}};
constexpr ArgSpec kTreeRender[] = {{"dir", K::kText},         {"format", K::kText},
                                   {"maxDepth", K::kUsize},   {"ignore", K::kTextList},
                                   {"dirsOnly", K::kBool},    {"skipHidden", K::kBool}};

constexpr std::span<const ArgSpec> kNoArgs{};

const CommandSpec kCommands[] = {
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

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace ordalis
