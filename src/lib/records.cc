#include "lib/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>

#include "base/text.h"
#include "platform/fs.h"

namespace ordalis {

namespace {

std::string type_refusal(const json& value, std::string_view type) {
  return fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), type);
}

// What a field that is not required holds when it is left out.
Args::Value empty_value(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText: return std::string();
    case ArgKind::kBool: return false;
    case ArgKind::kF64: return 0.0;
    case ArgKind::kU32:
    case ArgKind::kU64:
    case ArgKind::kUsize: return uint64_t{0};
    case ArgKind::kTextList: return std::vector<std::string>();
    case ArgKind::kJsonList: return json::array();
    case ArgKind::kAnyJson: return json();
    case ArgKind::kOptText:
    case ArgKind::kOptU32:
    case ArgKind::kOptU64: break;
  }
  return std::monostate{};
}

}  // namespace

Result<std::vector<Args::Value>> read_record(const json& value, const RecordRule& rule) {
  const auto fields = rule.fields;
  std::vector<Args::Value> out;
  out.reserve(fields.size());
  for (const FieldRule& f : fields) out.push_back(empty_value(f.kind));
  if (value.is_array()) {
    size_t required = 0;
    for (const FieldRule& f : fields) required += f.required ? 1 : 0;
    const size_t n = value.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= n) {
        // The rest may be left out only when none of it is required.
        for (size_t k = i; k < fields.size(); ++k) {
          if (fields[k].required) {
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", n, rule.type, required));
          }
        }
        break;
      }
      auto read = read_arg_value(value[i], fields[i].kind);
      if (!read) return fail(std::move(read.error()));
      out[i] = std::move(*read);
    }
    if (n > fields.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    return out;
  }
  if (!value.is_object()) return fail(type_refusal(value, rule.type));
  // The object's own order is byte-wise already.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, v] : value.items()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      auto read = read_arg_value(v, fields[i].kind);
      if (!read) return fail(std::move(read.error()));
      out[i] = std::move(*read);
      seen[i] = true;
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].required) return fail(fmt::format("missing field `{}`", fields[i].name));
  }
  return out;
}

namespace {

using K = ArgKind;

constexpr FieldRule kPlanItemFields[] = {
    {"from", K::kText}, {"to", K::kText}, {"newName", K::kText}, {"ok", K::kBool}, {"reason", K::kText}};
constexpr FieldRule kTransferItemFields[] = {
    {"from", K::kText}, {"to", K::kText}, {"ok", K::kBool}, {"reason", K::kText}};
constexpr FieldRule kMoveItemFields[] = {
    {"from", K::kText}, {"to", K::kText}, {"folder", K::kText}, {"ok", K::kBool}, {"reason", K::kText}};
constexpr FieldRule kRenameRulesFields[] = {
    {"find", K::kText, false},         {"replace", K::kText, false}, {"regex", K::kText, false},
    {"regexReplace", K::kText, false}, {"prefix", K::kText, false},  {"suffix", K::kText, false},
    {"seqStart", K::kOptU32, false},   {"seqStep", K::kU32, false},  {"seqPad", K::kUsize, false},
    {"seqSuffix", K::kBool, false},    {"case", K::kText, false},    {"extFind", K::kText, false},
    {"extTo", K::kText, false}};
constexpr FieldRule kHygieneIssueFields[] = {
    {"path", K::kText}, {"name", K::kText}, {"issues", K::kTextList}, {"suggested", K::kText}, {"fixable", K::kBool}};

std::string take_text(Args::Value& v) { return std::move(std::get<std::string>(v)); }
bool take_bool(const Args::Value& v) { return std::get<bool>(v); }
uint64_t take_number(const Args::Value& v) { return std::get<uint64_t>(v); }

}  // namespace

const RecordRule kHygieneIssueRule{"HygieneIssue", kHygieneIssueFields};

Result<PlanItem> read_plan_item(const json& value) {
  auto f = read_record(value, {"PlanItem", kPlanItemFields});
  if (!f) return fail(std::move(f.error()));
  auto& v = *f;
  return PlanItem{take_text(v[0]), take_text(v[1]), take_text(v[2]), take_bool(v[3]), take_text(v[4])};
}

Result<TransferPlanItem> read_transfer_item(const json& value) {
  auto f = read_record(value, {"TransferPlanItem", kTransferItemFields});
  if (!f) return fail(std::move(f.error()));
  auto& v = *f;
  return TransferPlanItem{take_text(v[0]), take_text(v[1]), take_bool(v[2]), take_text(v[3])};
}

Result<MovePlanItem> read_move_item(const json& value) {
  auto f = read_record(value, {"MovePlanItem", kMoveItemFields});
  if (!f) return fail(std::move(f.error()));
  auto& v = *f;
  return MovePlanItem{take_text(v[0]), take_text(v[1]), take_text(v[2]), take_bool(v[3]), take_text(v[4])};
}

Result<RenameRules> read_rename_rules(const json& value) {
  auto f = read_record(value, {"RenameRules", kRenameRulesFields});
  if (!f) return fail(std::move(f.error()));
  auto& v = *f;
  RenameRules r;
  r.find = take_text(v[0]);
  r.replace = take_text(v[1]);
  r.regex = take_text(v[2]);
  r.regex_replace = take_text(v[3]);
  r.prefix = take_text(v[4]);
  r.suffix = take_text(v[5]);
  if (const auto* start = std::get_if<uint64_t>(&v[6])) r.seq_start = static_cast<uint32_t>(*start);
  r.seq_step = static_cast<uint32_t>(take_number(v[7]));
  r.seq_pad = take_number(v[8]);
  r.seq_suffix = take_bool(v[9]);
  r.letter_case = take_text(v[10]);
  r.ext_find = take_text(v[11]);
  r.ext_to = take_text(v[12]);
  return r;
}

namespace {

// Reckons from above what a JsonWriter writes for the same calls: texts as
// they stand (an escape or an ill-formed byte sequence writes more), each
// number at its longest, a comma beside every value and member.
class SizeBound {
 public:
  size_t bytes() const { return bytes_; }
  SizeBound& begin_object() { return add(3); }
  SizeBound& end_object() { return *this; }
  SizeBound& begin_array() { return add(3); }
  SizeBound& end_array() { return *this; }
  SizeBound& key(std::string_view name) { return add(name.size() + 3); }
  SizeBound& string(std::string_view text) { return add(text.size() + 3); }
  SizeBound& text(std::string_view bytes) { return string(bytes); }
  SizeBound& number(uint64_t) { return add(kLongestNumber + 1); }
  SizeBound& number(int64_t) { return add(kLongestNumber + 1); }
  SizeBound& boolean(bool) { return add(std::string_view("false").size() + 1); }
  SizeBound& null() { return add(std::string_view("null").size() + 1); }
  SizeBound& field(std::string_view name, std::string_view text) { return key(name).string(text); }
  SizeBound& field(std::string_view name, bool b) { return key(name).boolean(b); }
  template <class N>
  requires std::is_integral_v<N> SizeBound& field(std::string_view name, N) {
    return key(name).add(kLongestNumber + 1);
  }

 private:
  // "-9223372036854775808" and "18446744073709551615" both.
  static constexpr size_t kLongestNumber = 20;
  SizeBound& add(size_t n) {
    bytes_ += n;
    return *this;
  }
  size_t bytes_ = 0;
};

// The records that come in long lists, each spelled once: written by a
// JsonWriter, or reckoned by a SizeBound to size the list's buffer.
template <class W>
void put_record(W& w, const PlanItem& item) {
  w.begin_object()
      .field("from", item.from)
      .field("newName", item.new_name)
      .field("ok", item.ok)
      .field("reason", item.reason)
      .field("to", item.to)
      .end_object();
}

template <class W>
void put_record(W& w, const TransferPlanItem& item, std::string_view reason) {
  w.begin_object()
      .field("from", item.from)
      .field("ok", item.ok)
      .field("reason", reason)
      .field("to", item.to)
      .end_object();
}

template <class W>
void put_record(W& w, const TransferPlanItem& item) {
  put_record(w, item, item.reason);
}

template <class W>
void put_record(W& w, const MovePlanItem& item) {
  w.begin_object()
      .field("folder", item.folder)
      .field("from", item.from)
      .field("ok", item.ok)
      .field("reason", item.reason)
      .field("to", item.to)
      .end_object();
}

template <class W>
void put_record(W& w, const HygieneIssue& issue) {
  w.begin_object().field("fixable", issue.fixable).key("issues").begin_array();
  for (const std::string& text : issue.issues) w.string(text);
  w.end_array().field("name", issue.name).field("path", issue.path).field("suggested", issue.suggested).end_object();
}

template <class W>
void put_record(W& w, const ChecksumRowText& row) {
  w.begin_object().field("err", row.err).field("hash", row.hash).key("name").text(row.name);
  w.key("path").text(row.path).field("size", row.size).end_object();
}

template <class W>
void put_record(W& w, const ChecksumRow& row) {
  put_record(w, ChecksumRowText{row.err, row.hash, row.name, row.path, row.size});
}

template <class W>
void put_record(W& w, const VerifyRow& row) {
  w.begin_object()
      .field("actual", row.actual)
      .field("err", row.err)
      .field("expected", row.expected)
      .field("name", row.name)
      .field("ok", row.ok)
      .field("path", row.path)
      .end_object();
}

template <class W>
void put_record(W& w, const DupFile& file) {
  w.begin_object()
      .field("modified", file.modified)
      .field("name", file.name)
      .field("path", file.path)
      .field("size", file.size)
      .end_object();
}

template <class W>
void put_record(W& w, const DupGroup& group) {
  w.begin_object().key("files").begin_array();
  for (const DupFile& file : group.files) put_record(w, file);
  w.end_array().field("hash", group.hash).field("size", group.size).end_object();
}

template <class W>
void put_record(W& w, const SearchHit& hit) {
  w.begin_object().key("matchLine");
  if (hit.match_line) {
    w.begin_array().number(hit.match_line->number).string(hit.match_line->text).end_array();
  } else {
    w.null();
  }
  w.field("modified", hit.modified)
      .field("name", hit.name)
      .field("path", hit.path)
      .field("size", hit.size)
      .end_object();
}

template <class T>
size_t bound_of(const T& record) {
  SizeBound b;
  put_record(b, record);
  return b.bytes();
}

}  // namespace

void write_record(JsonWriter& w, const PlanItem& item) { put_record(w, item); }
size_t wire_bound(const PlanItem& item) { return bound_of(item); }
void write_record(JsonWriter& w, const TransferPlanItem& item) { put_record(w, item); }
size_t wire_bound(const TransferPlanItem& item) { return bound_of(item); }
void write_record(JsonWriter& w, const MovePlanItem& item) { put_record(w, item); }
size_t wire_bound(const MovePlanItem& item) { return bound_of(item); }
void write_record(JsonWriter& w, const HygieneIssue& issue) { put_record(w, issue); }
size_t wire_bound(const HygieneIssue& issue) { return bound_of(issue); }
void write_record(JsonWriter& w, const ChecksumRow& row) { put_record(w, row); }
void write_record(JsonWriter& w, const ChecksumRowText& row) { put_record(w, row); }

namespace {

// What JsonWriter::text writes of `bytes` at most, quotes aside: the bytes
// as they stand when none needs an escape, else six for each (an escape
// "\u00XX"; U+FFFD's three for a byte that is not UTF-8).
size_t text_bound(std::string_view bytes) {
  if (is_plain_json_ascii(bytes)) return bytes.size();
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return 6 * bytes.size();
  }
  return is_valid_utf8(bytes) ? bytes.size() : 6 * bytes.size();
}

// The longest digest a checksum row holds: SHA-256's and BLAKE3's.
constexpr size_t kLongestRowDigest = 64;

}  // namespace

size_t checksum_row_room(std::string_view page_text, size_t err_bytes) {
  const std::string_view name = platform::last_component(page_text).value_or("");
  return bound_of(ChecksumRowText{}) + std::max(kLongestRowDigest, err_bytes) + text_bound(name) +
         text_bound(page_text);
}

size_t transfer_result_room(const TransferPlanItem& item, size_t reason_bytes) {
  return bound_of(TransferPlanItem{}) + text_bound(item.from) + text_bound(item.to) + reason_bytes;
}

void write_transfer_results(std::string& out, std::span<const TransferPlanItem> results,
                            std::string_view reason_if_none, size_t room) {
  const auto reason_of = [&](const TransferPlanItem& r) {
    const bool carried_out = r.ok || !r.reason.empty();
    return carried_out ? std::string_view(r.reason) : reason_if_none;
  };
  size_t need = 2 + room;
  for (const TransferPlanItem& r : results) need += transfer_result_room(r, 2 * reason_of(r).size());
  out.clear();
  if (out.capacity() < need) out.reserve(need);
  JsonWriter w(out);
  w.begin_array();
  for (const TransferPlanItem& r : results) put_record(w, r, reason_of(r));
  w.end_array();
}
size_t wire_bound(const ChecksumRow& row) { return bound_of(row); }
void write_record(JsonWriter& w, const VerifyRow& row) { put_record(w, row); }
size_t wire_bound(const VerifyRow& row) { return bound_of(row); }
void write_record(JsonWriter& w, const DupFile& file) { put_record(w, file); }
size_t wire_bound(const DupFile& file) { return bound_of(file); }
void write_record(JsonWriter& w, const DupGroup& group) { put_record(w, group); }
size_t wire_bound(const DupGroup& group) { return bound_of(group); }
void write_record(JsonWriter& w, const SearchHit& hit) { put_record(w, hit); }
size_t wire_bound(const SearchHit& hit) { return bound_of(hit); }

void write_record(JsonWriter& w, const ApplySummary& summary) {
  w.begin_object().field("done", summary.done).field("total", summary.total).end_object();
}

void write_record(JsonWriter& w, const SimilarImage& image) {
  w.begin_object()
      .field("distance", image.distance)
      .field("modified", image.modified)
      .field("name", image.name)
      .field("path", image.path)
      .field("size", image.size)
      .end_object();
}

void write_record(JsonWriter& w, const SimilarGroup& group) {
  w.begin_object().key("images");
  write_records(w, std::span<const SimilarImage>(group.images));
  w.end_object();
}

void write_record(JsonWriter& w, const SimilarReport& report) {
  w.begin_object().field("failed", report.failed).key("groups");
  write_records(w, std::span<const SimilarGroup>(report.groups));
  w.field("scanned", report.scanned).field("truncated", report.truncated).end_object();
}

void write_record(JsonWriter& w, const FileEntry& entry) {
  w.begin_object()
      .field("isDir", entry.is_dir)
      .field("name", entry.name)
      .field("path", entry.path)
      .field("size", entry.size)
      .end_object();
}

void write_record(JsonWriter& w, DiffReport&& report) {
  w.begin_object().key("changed");
  write_records(w, std::move(report.changed));
  w.field("comparedFiles", report.compared_files)
      .field("identicalFiles", report.identical_files)
      .field("left", report.left)
      .key("onlyLeft");
  write_records(w, std::move(report.only_left));
  w.key("onlyRight");
  write_records(w, std::move(report.only_right));
  w.field("right", report.right).end_object();
}

void write_record(JsonWriter& w, const DiskChild& child) {
  w.begin_object()
      .field("files", child.files)
      .field("isDir", child.is_dir)
      .field("name", child.name)
      .field("path", child.path)
      .field("size", child.size)
      .end_object();
}

void write_record(JsonWriter& w, const LargestFile& file) {
  w.begin_object().field("name", file.name).field("path", file.path).field("size", file.size).end_object();
}

void write_record(JsonWriter& w, DiskReport&& report) {
  w.begin_object().key("children");
  write_records(w, std::move(report.children));
  w.key("largest");
  write_records(w, std::span<const LargestFile>(report.largest));
  w.field("root", report.root)
      .field("totalFiles", report.total_files)
      .field("totalSize", report.total_size)
      .end_object();
}

void write_record(JsonWriter& w, const JunkItem& item) {
  w.begin_object()
      .field("group", item.group)
      .field("name", item.name)
      .field("path", item.path)
      .field("pattern", item.pattern)
      .field("size", item.size)
      .end_object();
}

void write_record(JsonWriter& w, const JunkReport& report) {
  w.begin_object().field("count", report.count).key("items");
  write_records(w, std::span<const JunkItem>(report.items));
  w.field("scanned", report.scanned)
      .field("skippedAge", report.skipped_age)
      .field("skippedOwned", report.skipped_owned)
      .field("skippedProtected", report.skipped_protected)
      .field("totalBytes", report.total_bytes)
      .end_object();
}

}  // namespace ordalis
