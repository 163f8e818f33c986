// Plain-file listings: one folder's files, or a whole sub-tree's.

#include <fmt/format.h>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>

#include "base/json.h"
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

// A name or path as the body of a JSON string, as JsonWriter::text writes
// it (ill-formed bytes as U+FFFD, then escaped). A folder prefix ends with
// "/", where no ill-formed sequence can go on, so a folder's text and a
// name's text joined are the joined path's text.
void json_body(std::string_view bytes, std::string& out) {
  out.clear();
  if (is_valid_utf8(bytes)) {
    append_json_escaped(out, bytes);
  } else {
    append_json_escaped(out, lossy_utf8(bytes));
  }
}

bool needs_no_escape(std::string_view bytes) {
  // Most names, told eight bytes at a time.
  if (is_plain_json_ascii(bytes)) return true;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return is_valid_utf8(bytes);
}

std::string_view json_text_of(std::string_view bytes, std::string& scratch) {
  if (needs_no_escape(bytes)) return bytes;
  json_body(bytes, scratch);
  return scratch;
}

// One row's pieces as JSON text: the path is the folder's text and the
// tail's. Most names are theirs as they are; the rest are written into
// the scratch texts.
struct Row {
  std::string_view folder, tail, name;
  uint64_t size;
};

struct RowScratch {
  std::string tail, name;
};

// Each folder's prefix as JSON text: the prefix itself, or its escaped
// form where it needs one.
class FolderTexts {
 public:
  explicit FolderTexts(const FileCollection& c) : c_(c), escaped_(c.folders.size()) {
    tbb::parallel_for(size_t{0}, escaped_.size(), [&](size_t k) {
      if (!needs_no_escape(c.folders[k])) json_body(c.folders[k], escaped_[k]);
    });
  }
  std::string_view operator[](uint32_t k) const { return escaped_[k].empty() ? c_.folders[k] : escaped_[k]; }

 private:
  const FileCollection& c_;
  std::vector<std::string> escaped_;
};

Row row_of(const FileCollection& c, const FolderTexts& folder_json, const CollectedFile& f, RowScratch& scratch) {
  Row row{folder_json[f.folder], json_text_of(c.name(f), scratch.tail), {}, f.size};
  row.name = row.tail;
  // A start that is itself a file is kept whole as its name, with no
  // folder of its own.
  if (c.folder(f).empty()) row.name = json_text_of(pf::last_component(c.name(f)).value_or(""), scratch.name);
  return row;
}

constexpr std::string_view kListHead = "{\"files\":[", kListTail = "]}";
constexpr std::string_view kListKeys[] = {"\"files\""};
constexpr size_t kRowsPerPiece = 1024;

// {"name":"N","path":"FT","size":S}, after a comma unless it is the first.
constexpr std::string_view kRowName = "{\"name\":\"", kRowPath = "\",\"path\":\"", kRowSize = "\",\"size\":";

size_t digits(uint64_t v) {
  size_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

size_t row_size(const Row& r, bool first) {
  return (first ? 0 : 1) + kRowName.size() + kRowPath.size() + kRowSize.size() + 1 + r.name.size() + r.folder.size() +
         r.tail.size() + digits(r.size);
}

char* put(char* at, std::string_view s) {
  std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

char* write_row(char* at, const Row& r, bool first) {
  if (!first) *at++ = ',';
  at = put(at, kRowName);
  at = put(at, r.name);
  at = put(at, kRowPath);
  at = put(at, r.folder);
  at = put(at, r.tail);
  at = put(at, kRowSize);
  char* end = at + digits(r.size);
  uint64_t v = r.size;
  for (char* p = end; p != at;) {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  *end = '}';
  return end + 1;
}

// Each row of piece `k` in listing order, as `f(row, first)`: once to
// measure the pieces, once to write them.
template <class F>
void for_each_row(const ListedFiles& listed, const FolderTexts& folders, size_t k, F&& f) {
  const FileCollection& c = *listed.files;
  RowScratch scratch;
  for (size_t i = k * kRowsPerPiece, end = std::min(listed.order.size(), i + kRowsPerPiece); i < end; ++i) {
    f(row_of(c, folders, c.files[listed.order[i]], scratch), i == 0);
  }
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
  for (const pf::SizedDirEntry& f : files)
    write_file_row(w, pf::join_path(text, lossy_utf8(f.entry.name)), f.entry.name, f.size);
  w.end_array().end_object();
  return WrittenJson{std::move(out)};
}

Answer cmd_list_files_recursive(CommandContext& ctx) {
  const std::string& text = ctx.args.text("dir");
  auto listed = std::make_shared<const ListedFiles>(list_files_under(pf::page_path(text), ctx.args.flag("skipHidden")));
  const size_t n = listed->order.size();
  // Written straight to text: a million files as a JSON tree would take
  // several times the memory of their text. Each folder is escaped once
  // (most need nothing: they are taken as they are); the rows are
  // measured on all cores up front, so the whole text's size is known,
  // then written piece after piece as the pieces are made on all cores
  // and handed on in runs, so a caller that writes the text on holds only
  // the pieces in flight.
  auto folder_json = std::make_shared<FolderTexts>(*listed->files);
  const size_t pieces = (n + kRowsPerPiece - 1) / kRowsPerPiece;
  auto offset = std::make_shared<std::vector<size_t>>(pieces + 1, 0);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    size_t size = 0;
    for_each_row(*listed, *folder_json, k, [&](const Row& row, bool first) { size += row_size(row, first); });
    (*offset)[k + 1] = size;
  });
  std::partial_sum(offset->begin(), offset->end(), offset->begin());

  const size_t total = kListHead.size() + offset->back() + kListTail.size();
  return StreamedJson{
      kListHead, kListTail, kListKeys, total, [listed, folder_json, offset, pieces](const ListRunSink& sink) {
        // A piece of rows, and where each of its runs ends.
        struct Piece {
          std::unique_ptr<char[]> text;
          size_t size = 0;
          std::vector<size_t> run_ends;
        };
        size_t next = 0;
        // A few pieces per core in flight: enough that no core waits for the
        // writer, few enough that memory stays flat whatever the tree.
        const size_t in_flight = 2 * static_cast<size_t>(tbb::this_task_arena::max_concurrency());
        tbb::parallel_pipeline(
            in_flight,
            tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> size_t {
              if (next == pieces) fc.stop();
              return next++;
            }) & tbb::make_filter<size_t, Piece>(tbb::filter_mode::parallel, [&](size_t k) {
              Piece piece{std::make_unique_for_overwrite<char[]>((*offset)[k + 1] - (*offset)[k]),
                          (*offset)[k + 1] - (*offset)[k],
                          {}};
              char* const text = piece.text.get();
              char* at = text;
              char* run = text;
              for_each_row(*listed, *folder_json, k, [&](const Row& row, bool first) {
                char* const row_start = at;
                at = write_row(at, row, first);
                // A run that this row makes too long ends before it.
                if (static_cast<size_t>(at - run) > kListRunBytes && row_start != run) {
                  piece.run_ends.push_back(static_cast<size_t>(row_start - text));
                  run = row_start;
                }
              });
              piece.run_ends.push_back(piece.size);
              return piece;
            }) & tbb::make_filter<Piece, void>(tbb::filter_mode::serial_in_order, [&](const Piece& piece) {
              size_t from = 0;
              for (const size_t end : piece.run_ends) {
                if (end > from) sink({piece.text.get() + from, end - from});
                from = end;
              }
            }));
      }};
}

}  // namespace ordalis
