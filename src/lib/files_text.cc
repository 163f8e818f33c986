// The page's small file operations: a new folder, the file manager, and
// whole text files.

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "lib/command.h"
#include "lib/handlers.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

namespace {

constexpr uint64_t kDefaultReadLimit = 4194304;
constexpr std::string_view kForbiddenNameChars = "\\/:*?\"<>|";
constexpr size_t kReadChunk = 1 << 16;

bool exists(const std::string& path) { return pf::stat_path(path).has_value(); }

bool is_dir(const std::string& path) {
  auto m = pf::stat_path(path);
  return m && m->kind == pf::EntryKind::kDir;
}

json ok_reply() { return json{{"ok", true}}; }

}  // namespace

Answer cmd_create_folder(CommandContext& ctx) {
  const std::string& parent = ctx.args.text("parent");
  const std::string name(trim_white_space(ctx.args.text("name")));
  if (name.empty()) return fail("文件夹名不能为空");
  if (name.find_first_of(kForbiddenNameChars) != std::string::npos) return fail("文件夹名含非法字符");
  const std::string target = pf::join_path(parent, name);
  if (exists(target)) return fail("同名文件或文件夹已存在");
  if (auto made = pf::make_dir(target); !made) return fail(fmt::format("创建失败: {}", made.error()));
  return json{{"path", target}};
}

Answer cmd_open_path(CommandContext& ctx) {
  const std::string& path = ctx.args.text("path");
  auto meta = pf::stat_path(path);
  if (!meta) return fail(fmt::format("路径不存在: {}", path));
  // A file is shown by the folder that holds it; a bare name lies in the
  // working folder. A file itself is never handed over: its default handler
  // would open it, or run it.
  std::string folder = path;
  if (meta->kind != pf::EntryKind::kDir) folder = std::string(pf::parent_path(path).value_or("."));
  if (auto opened = pf::open_in_file_manager(folder); !opened) {
    return fail(fmt::format("打开失败: {}", opened.error()));
  }
  return ok_reply();
}

Answer cmd_read_text_file(CommandContext& ctx) {
  const std::string& path = ctx.args.text("path");
  const uint64_t limit = ctx.args.opt_u64("maxBytes").value_or(kDefaultReadLimit);
  const std::string too_big = fmt::format("文件超过 {}KB 上限", limit / 1024);
  const auto read_failed = [](std::string_view why) {
    return fail(fmt::format("读取失败（非 UTF-8 文本？）: {}", why));
  };

  auto meta = pf::stat_path(path);
  if (!meta || !meta->is_regular) return fail(fmt::format("不是文件: {}", path));
  if (meta->size > limit) return fail(too_big);

  auto fd = pf::open_regular_file_following(path);
  if (!fd) return read_failed(fd.error());
  // Never more than the limit and one byte, whatever the metadata said: a
  // file that grew, or one under /proc that reports 0, is caught here.
  const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::string content;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(cap - content.size(),
                                                               std::max<uint64_t>(kReadChunk, meta->size + 1)));
    if (want == 0) break;
    const size_t at = content.size();
    content.resize(at + want);
    auto got = pf::read_full(*fd, content.data() + at, want);
    if (!got) {
      pf::close_fd(*fd);
      return read_failed(got.error());
    }
    content.resize(at + *got);
    if (*got < want) break;
  }
  pf::close_fd(*fd);
  if (content.size() > limit) return fail(too_big);
  if (!is_valid_utf8(content)) return read_failed("stream did not contain valid UTF-8");
  return json{{"content", std::move(content)}};
}

Answer cmd_write_text_file(CommandContext& ctx) {
  if (auto written = pf::write_file(ctx.args.text("path"), ctx.args.text("content")); !written) {
    return fail(fmt::format("写入失败: {}", written.error()));
  }
  return ok_reply();
}

Answer cmd_save_text_next_to_dir(CommandContext& ctx) {
  const std::string& dir = ctx.args.text("dir");
  if (!is_dir(dir)) return fail(fmt::format("不是目录: {}", dir));
  const std::string ext = to_lower_full(ctx.args.text("ext"));
  const bool ext_ok = !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!ext_ok) return fail("扩展名须为 1~8 位字母数字");

  const std::string base_dir(pf::parent_path(dir).value_or(dir));
  const std::string base_name = lossy_utf8(pf::last_component(dir).value_or("tree"));
  const std::string& content = ctx.args.text("content");
  // The file is created exclusively: a name taken meanwhile, or held by a
  // dangling link, moves on to the next number instead of being written over.
  for (uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("{}-tree.{}", base_name, ext)
                                    : fmt::format("{}-tree-{}.{}", base_name, n, ext);
    const std::string target = pf::join_path(base_dir, name);
    if (pf::lstat_path(target)) continue;
    auto created = pf::write_new_file(target, content);
    if (!created) return fail(fmt::format("写入失败: {}", created.error()));
    if (*created == pf::CreateOutcome::kWritten) return json{{"path", target}};
  }
}

}  // namespace ordalis
