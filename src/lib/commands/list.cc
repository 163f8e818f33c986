// Plain-file listings: one folder's files, or a whole sub-tree's.

#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include <algorithm>

#include "base/json_writer.h"
#include "base/text.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "ops/list.h"
#include "platform/fs.h"
#include "platform/names.h"

namespace ordalis {

namespace pf = platform;

namespace {

void write_file_row(JsonWriter& w, std::string_view path, std::string_view name, uint64_t size) {
  w.begin_object().key("name").text(name).key("path").text(path).field("size", size).end_object();
}

}  // namespace

Answer cmd_list_dir(CommandContext& ctx) {
  auto dir = chosen_folder(ctx.args.text("dir"));
  if (!dir) return fail(std::move(dir.error()));
  const std::string& text = dir->text;
  auto listed = pf::list_directory_sized(dir->path, true);
  if (!listed) return fail(fmt::format("读取目录失败: {}", listed.error()));
  std::vector<pf::SizedDirEntry> files;
  for (pf::SizedDirEntry& e : *listed) {
    if (e.entry.kind == pf::EntryKind::kOther && e.entry.is_regular) files.push_back(std::move(e));
  }
  // By the names as the page sees them, not by their raw bytes.
  pf::sort_by_page_name(files, [](const pf::SizedDirEntry& e) -> std::string_view { return e.entry.name; });
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("files").begin_array();
  for (const pf::SizedDirEntry& f : files) write_file_row(w, pf::join_path(text, lossy_utf8(f.entry.name)), f.entry.name, f.size);
  w.end_array().end_object();
  return WrittenJson{std::move(out)};
}

Answer cmd_list_files_recursive(CommandContext& ctx) {
  const std::string& text = ctx.args.text("dir");
  const ListedFiles listed = list_files_under(pf::page_path(text), ctx.args.flag("skipHidden"));
  const FileCollection& c = *listed.files;
  // Written straight to text: 100,000 files as a JSON tree would take
  // several times the memory of their text. The rows are written in
  // pieces on all cores and joined once.
  constexpr size_t kPiece = 4096;
  const size_t n = listed.order.size();
  std::vector<std::string> pieces((n + kPiece - 1) / kPiece);
  tbb::parallel_for(size_t{0}, pieces.size(), [&](size_t k) {
    std::string& out = pieces[k];
    const size_t begin = k * kPiece, end = std::min(n, begin + kPiece);
    size_t size = 0;
    for (size_t i = begin; i < end; ++i) {
      const CollectedFile& f = c.files[listed.order[i]];
      size += 2 * (c.folder(f).size() + f.name_len) + 48;
    }
    out.reserve(size);
    JsonWriter w(out);
    w.begin_array();
    std::string path;
    for (size_t i = begin; i < end; ++i) {
      const CollectedFile& f = c.files[listed.order[i]];
      c.path_into(f, path);
      write_file_row(w, path, pf::last_component(path).value_or(""), f.size);
    }
    w.end_array();
  });
  size_t size = 16;
  for (const std::string& p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  out += "{\"files\":[";
  for (std::string& p : pieces) {
    // Each piece is an array of its own: its rows go in without the brackets.
    if (out.back() != '[') out += ',';
    out.append(p, 1, p.size() - 2);
    std::string().swap(p);
  }
  out += "]}";
  return WrittenJson{std::move(out)};
}

}  // namespace ordalis
