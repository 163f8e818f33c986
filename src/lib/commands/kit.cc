#include "lib/commands/kit.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace ordalis {

json ok_reply() { return json{{"ok", true}}; }

Result<void> check_folder(std::string_view page_text, const std::string& path, std::string_view refusal) {
  auto meta = platform::stat_path(path);
  if (meta && meta->kind == platform::EntryKind::kDir) return {};
  return fail(fmt::format(fmt::runtime(refusal), page_text));
}

namespace {

Result<void> check_chosen(const ChosenFolder& folder) { return check_folder(folder.text, folder.path, folder.refusal); }

}  // namespace

Result<ChosenFolder> chosen_folder(std::string text, std::string_view refusal) {
  ChosenFolder folder{std::move(text), {}, refusal};
  folder.path = platform::page_path(folder.text);
  if (auto ok = check_chosen(folder); !ok) return fail(std::move(ok.error()));
  return folder;
}

Answer start_folder_job(CommandContext& ctx, const JobKind& kind, std::vector<ChosenFolder> folders, JobOperation op) {
  return start_job(ctx, kind,
                   [folders = std::move(folders), op = std::move(op)](
                       const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                     for (const ChosenFolder& folder : folders) {
                       if (auto ok = check_chosen(folder); !ok) return fail(std::move(ok.error()));
                     }
                     return op(cancel, progress);
                   });
}

Result<platform::Metadata> check_file(std::string_view page_text, const std::string& path) {
  auto meta = platform::stat_path(path);
  if (meta && meta->is_regular) return *meta;
  return fail(fmt::format(fmt::runtime(kNotAFile), page_text));
}

}  // namespace ordalis
