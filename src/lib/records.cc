#include "lib/records.h"

#include <fmt/format.h>

#include <optional>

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

Result<std::vector<Args::Value>> read_record(const json& value, const RecordSpec& spec) {
  const auto fields = spec.fields;
  std::vector<Args::Value> out;
  out.reserve(fields.size());
  for (const FieldSpec& f : fields) out.push_back(empty_value(f.kind));
  if (value.is_array()) {
    size_t required = 0;
    for (const FieldSpec& f : fields) required += f.required ? 1 : 0;
    const size_t n = value.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= n) {
        // The rest may be left out only when none of it is required.
        for (size_t k = i; k < fields.size(); ++k) {
          if (fields[k].required) {
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", n, spec.type, required));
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
  if (!value.is_object()) return fail(type_refusal(value, spec.type));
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

constexpr FieldSpec kPlanItemFields[] = {
    {"from", K::kText}, {"to", K::kText}, {"newName", K::kText}, {"ok", K::kBool}, {"reason", K::kText}};
constexpr FieldSpec kTransferItemFields[] = {
    {"from", K::kText}, {"to", K::kText}, {"ok", K::kBool}, {"reason", K::kText}};
constexpr FieldSpec kMoveItemFields[] = {
    {"from", K::kText}, {"to", K::kText}, {"folder", K::kText}, {"ok", K::kBool}, {"reason", K::kText}};
constexpr FieldSpec kRenameRulesFields[] = {
    {"find", K::kText, false},      {"replace", K::kText, false},   {"regex", K::kText, false},
    {"regexReplace", K::kText, false}, {"prefix", K::kText, false}, {"suffix", K::kText, false},
    {"seqStart", K::kOptU32, false}, {"seqStep", K::kU32, false},  {"seqPad", K::kUsize, false},
    {"seqSuffix", K::kBool, false}, {"case", K::kText, false},     {"extFind", K::kText, false},
    {"extTo", K::kText, false}};
constexpr FieldSpec kHygieneIssueFields[] = {
    {"path", K::kText}, {"name", K::kText}, {"issues", K::kTextList}, {"suggested", K::kText}, {"fixable", K::kBool}};

std::string take_text(Args::Value& v) { return std::move(std::get<std::string>(v)); }
bool take_bool(const Args::Value& v) { return std::get<bool>(v); }
uint64_t take_number(const Args::Value& v) { return std::get<uint64_t>(v); }

}  // namespace

const RecordSpec kHygieneIssueSpec{"HygieneIssue", kHygieneIssueFields};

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

void write_record(JsonWriter& w, const PlanItem& item) {
  w.begin_object()
      .field("from", item.from)
      .field("newName", item.new_name)
      .field("ok", item.ok)
      .field("reason", item.reason)
      .field("to", item.to)
      .end_object();
}

void write_record(JsonWriter& w, const TransferPlanItem& item) {
  w.begin_object().field("from", item.from).field("ok", item.ok).field("reason", item.reason).field("to", item.to).end_object();
}

void write_record(JsonWriter& w, const MovePlanItem& item) {
  w.begin_object()
      .field("folder", item.folder)
      .field("from", item.from)
      .field("ok", item.ok)
      .field("reason", item.reason)
      .field("to", item.to)
      .end_object();
}

void write_record(JsonWriter& w, const ApplySummary& summary) {
  w.begin_object().field("done", summary.done).field("total", summary.total).end_object();
}

}  // namespace ordalis
