#include "ops/classify.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/names.h"

namespace ordalis {

namespace pf = platform;

std::vector<CategoryRule> default_categories() {
  return {
      {"图片", {"png", "jpg", "jpeg", "webp", "gif", "bmp", "svg", "heic", "tif", "tiff", "ico", "avif"}},
      {"文档",
       {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md", "csv", "epub", "pages", "numbers", "key"}},
      {"音频", {"mp3", "wav", "flac", "aac", "m4a", "ogg", "opus", "wma", "amr"}},
      {"视频", {"mp4", "mkv", "mov", "avi", "wmv", "flv", "webm", "m4v", "mpg", "mpeg", "ts", "3gp"}},
      {"压缩包", {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "zst", "iso"}},
      {"安装包", {"exe", "msi", "dmg", "pkg", "apk", "deb", "rpm", "appimage"}},
      {"代码", {"js",  "ts",    "py", "java", "rs",  "go",   "c",   "cpp", "h",    "hpp", "cs", "rb",
                "php", "swift", "kt", "html", "css", "json", "xml", "yml", "yaml", "sql", "sh"}},
  };
}

std::string classify_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return to_lower_full(name.substr(dot + 1));
}

std::string month_folder(int64_t seconds) {
  using namespace std::chrono;
  // The calendar ends with year 32767; later times (only a file system
  // with 64-bit times holds them) count as its last month.
  constexpr sys_seconds kLast = sys_days{year::max() / December / 31} + hours{24} - 1s;
  const int64_t clamped = std::clamp<int64_t>(seconds, 0, kLast.time_since_epoch().count());
  const year_month_day day{floor<days>(sys_seconds{std::chrono::seconds{clamped}})};
  return fmt::format("{:04}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()));
}

namespace {

// Extension to folder, the first rule that lists an extension winning:
// one lookup per file instead of a search through the table.
std::unordered_map<std::string, std::string> category_index() {
  std::unordered_map<std::string, std::string> index;
  for (CategoryRule& rule : default_categories()) {
    for (std::string& ext : rule.extensions) index.try_emplace(std::move(ext), rule.folder);
  }
  return index;
}

// The folder a file goes to by its extension; nullptr when nothing
// matches and unmatched files stay.
const std::string* folder_by_extension(std::string_view name, const ClassifyOptions& options,
                                       const std::unordered_map<std::string, std::string>& table) {
  static const std::string other(kOtherFolder);
  const std::string ext = classify_extension(name);
  if (auto it = options.mapping.find(ext); it != options.mapping.end()) return &it->second;
  if (auto it = table.find(ext); it != table.end()) return &it->second;
  return options.other ? &other : nullptr;
}

}  // namespace

Result<std::vector<MovePlanItem>> plan_classification(std::string_view dir_text, const std::string& dir,
                                                      const ClassifyOptions& options) {
  const auto table = category_index();
  auto listed = pf::list_directory(dir);
  if (!listed) return fail(fmt::format("无法读取目录 {}: {}", dir_text, listed.error()));
  std::vector<MovePlanItem> items;
  items.reserve(listed->size());
  // Per folder name: whether something that is not a folder stands there.
  // A link, even to a folder, is not the category: the apply would refuse
  // to move through it, so the plan does not offer it.
  std::unordered_map<std::string, bool> blocked;
  const auto folder_blocked = [&](const std::string& folder) {
    auto [at, fresh] = blocked.try_emplace(folder, false);
    if (fresh) {
      auto meta = pf::lstat_path(pf::join_path(dir, folder));
      at->second = meta && meta->kind != pf::EntryKind::kDir;
    }
    return at->second;
  };
  std::string month;
  for (const pf::DirEntry& e : *listed) {
    if (e.kind != pf::EntryKind::kOther || !e.is_regular) continue;
    if (options.skip_hidden && pf::is_hidden_name(e.name)) continue;
    const std::string name = lossy_utf8(e.name);
    MovePlanItem item{pf::join_path(dir_text, name), {}, {}, false, {}};
    const std::string* folder = nullptr;
    if (options.by_month) {
      // A file gone since the listing is left out like an unreadable entry.
      auto meta = pf::lstat_path(pf::join_path(dir, e.name));
      if (!meta) continue;
      month = month_folder(meta->modified);
      folder = &month;
    } else {
      folder = folder_by_extension(name, options, table);
    }
    if (folder == nullptr) {
      item.to = item.from;
      item.reason = kUnmatched;
      items.push_back(std::move(item));
      continue;
    }
    item.folder = *folder;
    item.to = pf::join_path(pf::join_path(dir_text, *folder), name);
    if (item.to == item.from) {
      item.reason = kAlreadyThere;
    } else if (folder_blocked(*folder) || pf::path_exists(pf::join_path(pf::join_path(dir, *folder), e.name))) {
      item.reason = kTargetTaken;
    } else {
      item.ok = true;
    }
    if (!item.ok) item.to = item.from;
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(), [](const MovePlanItem& a, const MovePlanItem& b) { return a.from < b.from; });
  return items;
}

TransferPlanItem apply_move_item(const MovePlanItem& item) {
  return apply_step(item.from, item.to, ApplyAction::kMakeParentAndRename);
}

std::vector<TransferPlanItem> apply_move_plan(std::span<const MovePlanItem> items) {
  SharedFolderCache shared;
  return apply_ok_items(items, [&shared](const MovePlanItem& item) {
    return apply_step(item.from, item.to, ApplyAction::kMakeParentAndRename, &shared);
  });
}

}  // namespace ordalis
