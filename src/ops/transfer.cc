#include "ops/transfer.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/page_path.h"

namespace ordalis {

namespace pf = platform;

namespace {

bool same_path(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && pf::named_components(a) == pf::named_components(b);
}

// The source's own name: none for "/", "", "." or a path ending in "..",
// which name no single entry to put into the folder.
std::optional<std::string_view> source_name(std::string_view path) {
  const std::vector<std::string_view> parts = pf::named_components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

// "{stem} ({n}){ext}": the stem is the name before its last dot unless
// that dot is the first character (".bashrc" is all stem); a stem that is
// not UTF-8 becomes "file", an extension that is not is left off.
std::string candidate_name(std::string_view name, int n) {
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  std::string_view stem = has_ext ? name.substr(0, dot) : name;
  if (!is_valid_utf8(stem)) stem = "file";
  if (has_ext) {
    const std::string_view ext = name.substr(dot + 1);
    if (is_valid_utf8(ext)) return fmt::format("{} ({}).{}", stem, n, ext);
  }
  return fmt::format("{} ({})", stem, n);
}

std::vector<TransferPlanItem> run_items(std::span<const TransferPlanItem> items, bool is_move, Ticker& done,
                                        const CancelFlag& cancel) {
  return apply_copies(items, is_move ? ApplyAction::kMove : ApplyAction::kCopy, cancel, [&done] { done.tick(); });
}

}  // namespace

std::optional<TransferPolicy> parse_transfer_policy(std::string_view text) {
  if (text == "skip") return TransferPolicy::kSkip;
  if (text == "rename") return TransferPolicy::kRename;
  return std::nullopt;
}

Result<std::vector<TransferPlanItem>> plan_transfer(std::span<const std::string> sources, std::string_view target_dir,
                                                    TransferPolicy policy) {
  const std::string folder = pf::page_path(target_dir);
  auto meta = pf::stat_path(folder);
  if (!meta || meta->kind != pf::EntryKind::kDir) return fail(fmt::format("目标不是目录: {}", target_dir));

  std::vector<TransferPlanItem> items;
  items.reserve(sources.size());
  for (const std::string& text : sources) {
    const std::string source = pf::page_path(text);
    const std::optional<std::string_view> name = source_name(source);
    if (!name) continue;
    const std::string target = pf::join_path(folder, *name);
    const std::string target_text = pf::join_path(target_dir, lossy_utf8(*name));
    if (same_path(source, target)) {
      items.push_back({text, text, false, "已在目标位置"});
    } else if (!pf::path_exists(target)) {
      items.push_back({text, target_text, true, ""});
    } else if (policy == TransferPolicy::kSkip) {
      items.push_back({text, text, false, "目标同名已跳过"});
    } else if (!pf::path_exists(target)) {
      // Freed since the first look.
      items.push_back({text, target_text, true, "同名已自动改名"});
    } else {
      // All taken: the name itself, which the run then refuses.
      TransferPlanItem item{text, target_text, true, "同名已自动改名"};
      for (int n = 1; n <= kTransferMaxCandidates; ++n) {
        const std::string candidate = candidate_name(*name, n);
        // Each candidate is as long as the one before or longer: once one
        // is too long, no later one fits either.
        if (std::optional<std::string> refusal = pf::name_length_refusal(candidate.size())) {
          item = {text, text, false, std::move(*refusal)};
          break;
        }
        if (!pf::path_exists(pf::join_path(folder, candidate))) {
          item.to = pf::join_path(target_dir, candidate);
          break;
        }
      }
      items.push_back(std::move(item));
    }
  }
  return items;
}

TransferPlanItem transfer_item(const TransferPlanItem& item, bool is_move, Ticker& done, const CancelFlag& cancel) {
  const TransferPlanItem one{item.from, item.to, true, ""};
  return std::move(run_items(std::span(&one, 1), is_move, done, cancel).front());
}

std::vector<TransferPlanItem> run_transfer(std::span<const TransferPlanItem> items, bool is_move,
                                           const ProgressCallback& progress, const CancelFlag& cancel) {
  uint64_t total = 0;
  for (const TransferPlanItem& item : items) total += item.ok ? 1 : 0;
  Ticker done(progress, {.step = 1, .total = total});
  return run_items(items, is_move, done, cancel);
}

void run_transfer_in_place(std::span<TransferPlanItem> results, bool is_move, const ProgressCallback& progress,
                           const CancelFlag& cancel, bool& cancelled) {
  Ticker done(progress, {.step = 1, .total = results.size()});
  apply_copies_in_place(results, is_move ? ApplyAction::kMove : ApplyAction::kCopy, cancel, cancelled,
                        [&done] { done.tick(); });
}

}  // namespace ordalis
