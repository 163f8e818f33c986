// Plain-file listings: one folder's files, or a whole sub-tree's.

#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <thread>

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
  const std::string& text = ctx.args.text("dir");
  const std::string dir = pf::page_path(text);
  if (auto ok = check_folder(text, dir); !ok) return fail(std::move(ok.error()));
  auto listed = pf::list_directory_sized(dir, true);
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
  // pieces on all cores, a few pieces at a time, and each is added to the
  // answer as soon as it is written: the answer's text is held once,
  // never beside a copy of itself in pieces.
  constexpr size_t kPiece = 4096;
  const size_t n = listed.order.size();
  // Room for every row unless names need escaping; room reserved and not
  // written is only address space.
  size_t size = 16;
  for (const uint32_t i : listed.order) size += 2 * (c.folder(c.files[i]).size() + c.files[i].name_len) + 48;
  std::string out;
  out.reserve(size);
  out += "{\"files\":[";
  std::vector<std::string> pieces(2 * std::max(1u, std::thread::hardware_concurrency()));
  for (size_t first = 0; first < n; first += pieces.size() * kPiece) {
    const size_t count = std::min(pieces.size(), (n - first + kPiece - 1) / kPiece);
    tbb::parallel_for(size_t{0}, count, [&](size_t k) {
      std::string& piece = pieces[k];
      piece.clear();
      const size_t begin = first + k * kPiece, end = std::min(n, begin + kPiece);
      JsonWriter w(piece);
      w.begin_array();
      std::string path;
      for (size_t i = begin; i < end; ++i) {
        const CollectedFile& f = c.files[listed.order[i]];
        c.path_into(f, path);
        write_file_row(w, path, pf::last_component(path).value_or(""), f.size);
      }
      w.end_array();
    });
    for (size_t k = 0; k < count; ++k) {
      // Each piece is an array of its own: its rows go in without the brackets.
      if (out.back() != '[') out += ',';
      out.append(pieces[k], 1, pieces[k].size() - 2);
    }
  }
  out += "]}";
  return WrittenJson{std::move(out)};
}

}  // namespace ordalis
