// Whole text files: reading one, writing one, and saving one next to a
// folder under a free name.

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

namespace {

constexpr uint64_t kDefaultReadLimit = 4194304;

}  // namespace

Answer cmd_read_text_file(CommandContext& ctx) {
  const std::string& text = ctx.args.text("path");
  const std::string path = pf::page_path(text);
  const uint64_t limit = ctx.args.opt_u64("maxBytes").value_or(kDefaultReadLimit);
  const std::string too_big = fmt::format("文件超过 {}KB 上限", limit / 1024);

  auto meta = check_file(text, path);
  if (!meta) return fail(std::move(meta.error()));
  if (meta->size > limit) return fail(too_big);
  // The metadata is not trusted for the limit: the reader stops at one
  // byte past it, so a file that grew, or a /proc file that reports 0,
  // is caught too.
  auto read = pf::read_whole_file(path, limit, pf::Links::kFollow);
  if (!read) return fail(fmt::format("读取失败（非 UTF-8 文本？）: {}", read.error()));
  if (read->over_limit) return fail(too_big);
  if (!is_valid_utf8(read->content)) return fail("读取失败（非 UTF-8 文本？）: stream did not contain valid UTF-8");
  return json{{"content", std::move(read->content)}};
}

Answer cmd_write_text_file(CommandContext& ctx) {
  if (auto written = pf::write_file(pf::page_target_path(ctx.args.text("path")), ctx.args.text("content")); !written) {
    return fail(fmt::format("写入失败: {}", written.error()));
  }
  return ok_reply();
}

Answer cmd_save_text_next_to_dir(CommandContext& ctx) {
  auto dir = chosen_folder(ctx.args.text("dir"));
  if (!dir) return fail(std::move(dir.error()));
  const std::string& text = dir->text;
  const std::string ext = to_lower_full(ctx.args.text("ext"));
  const bool ext_ok = !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!ext_ok) return fail("扩展名须为 1~8 位字母数字");

  const std::string base_dir(pf::parent_path(text).value_or(text));
  const std::string base_name(pf::last_component(text).value_or("tree"));
  const std::string& content = ctx.args.text("content");
  // The file is created exclusively: a name taken meanwhile, or held by a
  // dangling link, moves on to the next number instead of being written over.
  for (uint64_t n = 1;; ++n) {
    const std::string name =
        n == 1 ? fmt::format("{}-tree.{}", base_name, ext) : fmt::format("{}-tree-{}.{}", base_name, n, ext);
    const std::string target = pf::join_path(base_dir, name);
    const std::string target_path = pf::page_target_path(target);
    if (pf::lstat_path(target_path)) continue;
    auto created = pf::write_new_file(target_path, content);
    if (!created) return fail(fmt::format("写入失败: {}", created.error()));
    if (*created == pf::CreateOutcome::kWritten) return json{{"path", target}};
  }
}

}  // namespace ordalis
