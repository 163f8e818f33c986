#pragma once
// The one reader of the records the page sends back (plan items, rename
// rules, filename-check findings) and the writers of every record the
// command layer answers or sends. A record is read either from a JSON object, by exact key (keys
// that are not fields are ignored), or from a JSON array holding the
// fields in declared order; any other value is refused. Refusals are the
// JSON reader's texts:
//   missing field `reason`
//   invalid type: null, expected a boolean
//   invalid length 4, expected struct PlanItem with 5 elements
//   invalid length 6, expected fewer elements in array
//   invalid type: integer `5`, expected struct PlanItem
// An object's keys are examined in byte-wise order and an array's
// elements in order; the first value of a wrong type is reported, and a
// missing field only when every present field is well-typed (the first
// missing one in declared order). A field that is not required may be
// left out of an object or off the end of an array and then takes its
// kind's empty value: "", false, 0, or absent for the kinds that take null.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "lib/args.h"
#include "ops/checksum.h"
#include "ops/dirdiff.h"
#include "ops/disk.h"
#include "ops/dupfind.h"
#include "ops/hygiene.h"
#include "ops/junk.h"
#include "ops/kit/plan.h"
#include "ops/rename.h"
#include "ops/search.h"
#include "ops/similar.h"

namespace ordalis {

struct FieldRule {
  std::string_view name;
  ArgKind kind;          // how the value is read, with the command reader's texts
  bool required = true;  // else missing means the kind's empty value
};

struct RecordRule {
  std::string_view type;  // "PlanItem": named in the refusals as "struct PlanItem"
  std::span<const FieldRule> fields;
};

// The fields' values in declared order, or the refusal text.
Result<std::vector<Args::Value>> read_record(const json& value, const RecordRule& rule);

// Each element of `items` read as one record, in order: the first element
// that cannot be read gives its refusal, and the rest is not looked at.
template <class T>
Result<std::vector<T>> read_records(const json& items, Result<T> (*read_one)(const json&)) {
  std::vector<T> out;
  out.reserve(items.size());
  for (const json& element : items) {
    auto record = read_one(element);
    if (!record) return fail(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

Result<PlanItem> read_plan_item(const json& value);
Result<TransferPlanItem> read_transfer_item(const json& value);
Result<MovePlanItem> read_move_item(const json& value);
// Every field optional; refused values are named as the command layer
// names them ("expected u32", "expected usize" for seqPad).
Result<RenameRules> read_rename_rules(const json& value);

// A filename-check finding: path, name, issues (a list of texts),
// suggested, fixable; every field required.
extern const RecordRule kHygieneIssueRule;

// Each record as one object with exactly its wire keys. The forms taking
// a report by value let each of its lists go once written: a big result
// is never held whole as records and as text at once.
void write_record(JsonWriter& w, const PlanItem& item);
void write_record(JsonWriter& w, const TransferPlanItem& item);
void write_record(JsonWriter& w, const MovePlanItem& item);
void write_record(JsonWriter& w, const ApplySummary& summary);
void write_record(JsonWriter& w, const HygieneIssue& issue);
void write_record(JsonWriter& w, const ChecksumRow& row);
void write_record(JsonWriter& w, const VerifyRow& row);
void write_record(JsonWriter& w, const DupFile& file);
void write_record(JsonWriter& w, const DupGroup& group);
void write_record(JsonWriter& w, const SimilarImage& image);
void write_record(JsonWriter& w, const SimilarGroup& group);
void write_record(JsonWriter& w, const SimilarReport& report);
void write_record(JsonWriter& w, const FileEntry& entry);
void write_record(JsonWriter& w, DiffReport&& report);
void write_record(JsonWriter& w, const DiskChild& child);
void write_record(JsonWriter& w, const LargestFile& file);
void write_record(JsonWriter& w, DiskReport&& report);
void write_record(JsonWriter& w, const JunkItem& item);
void write_record(JsonWriter& w, const JunkReport& report);
void write_record(JsonWriter& w, const SearchHit& hit);

// A checksum row by its parts, the file's name and path as the page's
// bytes (written lossily, as a ChecksumRow holds them once converted): a
// row written where no memory may be left to make a ChecksumRow.
struct ChecksumRowText {
  std::string_view err;
  std::string_view hash;
  std::string_view name;
  std::string_view path;
  uint64_t size = 0;
};
void write_record(JsonWriter& w, const ChecksumRowText& row);

// What a checksum row of the file the page named `page_text` takes as JSON
// text at most, whether it is digested (any digest of the checksum job,
// any size) or fails with an error `err_bytes` long as written; and the
// same for a transfer result of `item` with a reason `reason_bytes` long
// as written. For a buffer set aside for every row of a job however each
// ends. A text that needs escaping counts six bytes for each of its bytes.
size_t checksum_row_room(std::string_view page_text, size_t err_bytes);
size_t transfer_result_room(const TransferPlanItem& item, size_t reason_bytes);

// A transfer job's results as a JSON array, written into `out` in place
// of what it held, a result not carried out (ok false and no reason, as a
// fault leaves it) with `reason_if_none` as its reason. `out` grows only
// where it is short of the results' transfer_result_room, twice each
// reason's length counted for its escapes, and `room` bytes more: in the
// buffer set aside for them, a fault's report asks for no memory.
void write_transfer_results(std::string& out, std::span<const TransferPlanItem> results,
                            std::string_view reason_if_none, size_t room = 0);

// What the records that come in long lists take as JSON text at most,
// reckoned from their fields without writing them: texts as they stand,
// numbers at their longest. Only a text holding a character that must be
// escaped, or bytes that are not UTF-8, writes more.
size_t wire_bound(const PlanItem& item);
size_t wire_bound(const TransferPlanItem& item);
size_t wire_bound(const MovePlanItem& item);
size_t wire_bound(const HygieneIssue& issue);
size_t wire_bound(const ChecksumRow& row);
size_t wire_bound(const VerifyRow& row);
size_t wire_bound(const DupFile& file);
size_t wire_bound(const DupGroup& group);
size_t wire_bound(const SearchHit& hit);

// A list of records as a JSON array.
template <class T>
void write_records(JsonWriter& w, std::span<const T> items) {
  w.begin_array();
  for (const T& item : items) write_record(w, item);
  w.end_array();
}

// The same, each record let go once written, and the list after it.
template <class T>
void write_records(JsonWriter& w, std::vector<T>&& items) {
  w.begin_array();
  for (T& item : items) {
    write_record(w, item);
    item = T();
  }
  w.end_array();
  std::vector<T>().swap(items);
}

// One record as JSON text.
template <class T>
std::string record_text(T&& record) {
  std::string out;
  JsonWriter w(out);
  write_record(w, std::forward<T>(record));
  return out;
}

// The wire_bound of a whole list.
template <class T>
size_t records_bound(std::span<const T> items) {
  size_t size = 2;
  for (const T& item : items) size += wire_bound(item);
  return size;
}

// A list of records as JSON text, in a buffer reserved up front for its
// records_bound and `room` bytes more: a long list never grows through
// copies of itself, and a caller that puts `room` bytes around it does so
// in place.
template <class T>
std::string records_text(std::span<const T> items, size_t room = 0) {
  std::string out;
  out.reserve(records_bound(items) + room);
  JsonWriter w(out);
  write_records(w, items);
  return out;
}

// The same, each record let go once written.
template <class T>
std::string records_text(std::vector<T>&& items, size_t room = 0) {
  std::string out;
  out.reserve(records_bound(std::span<const T>(items)) + room);
  JsonWriter w(out);
  write_records(w, std::move(items));
  return out;
}

// The answer of every apply step: {"results": [...], "summary": {...}}.
template <class T>
std::string apply_answer_text(std::span<const T> results) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("results");
  write_records(w, results);
  w.key("summary");
  write_record(w, summarize(results));
  w.end_object();
  return out;
}

}  // namespace ordalis
