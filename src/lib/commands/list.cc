// Plain-file listings: one folder's files, or a whole sub-tree's.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// {"name":"N","path":"FT","size":S}, each after a comma.
constexpr std::string_view kRowName = ",{\"name\":\"", kRowPath = "\",\"path\":\"", kRowSize = "\",\"size\":";

// A run's rows, each after a comma: the path is the folder's text and the
// name's. Most names are theirs as they are; the rest are written into the
// scratch texts.
std::string rows_of(const FileRun& run) {
  std::string folder_scratch, tail_scratch, name_scratch;
  const std::string_view folder = json_text_of(run.folder, folder_scratch);
  std::string out;
  out.reserve(run.files.size() * (kRowName.size() + kRowPath.size() + kRowSize.size() + folder.size() + 48));
  for (const FileRun::File& f : run.files) {
    const std::string_view tail = json_text_of(f.name, tail_scratch);
    // A start that is itself a file is kept whole as its name, with no
    // folder of its own.
    const std::string_view name =
        run.folder.empty() ? json_text_of(pf::last_component(f.name).value_or(""), name_scratch) : tail;
    out.append(kRowName).append(name).append(kRowPath).append(folder).append(tail).append(kRowSize);
    out.append(fmt::format_int(f.size).str()).push_back('}');
  }
  return out;
}

constexpr std::string_view kListHead = "{\"files\":[", kListTail = "]}";
constexpr std::string_view kListKeys[] = {"\"files\""};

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
  std::string dir = pf::page_path(ctx.args.text("dir"));
  const bool skip_hidden = ctx.args.flag("skipHidden");
  // Written as the walk comes to the files, in path order, so a caller
  // that writes the text on holds only a run and the walk's read-ahead,
  // however big the tree: a million files as a JSON tree would take
  // several times the memory of their text. The rows are made on the
  // walk's threads; here they are only joined into runs.
  return StreamedJson{kListHead, kListTail, kListKeys, std::nullopt,
                      [dir = std::move(dir), skip_hidden](const ListRunSink& sink) {
                        // The texts of few files each are gathered into one run; a longer
                        // one is cut between its rows. A row starts with kRowName, which
                        // no row's strings hold (their quotes are escaped).
                        std::string run;
                        bool first = true;
                        list_files_under(dir, skip_hidden, rows_of, [&](std::string&& rows) {
                          std::string_view rest(rows);
                          // The list's first row follows no comma.
                          if (first) rest.remove_prefix(1);
                          first = false;
                          while (!rest.empty()) {
                            if (run.size() + rest.size() <= kListRunBytes) {
                              run.append(rest);
                              return;
                            }
                            if (!run.empty()) {
                              sink(run);
                              run.clear();
                              continue;
                            }
                            size_t cut = rest.rfind(kRowName, kListRunBytes);
                            // A row longer than a run is one alone.
                            if (cut == std::string_view::npos || cut == 0)
                              cut = std::min(rest.find(kRowName, 1), rest.size());
                            sink(rest.substr(0, cut));
                            rest.remove_prefix(cut);
                          }
                        });
                        if (!run.empty()) sink(run);
                      }};
}

}  // namespace ordalis
