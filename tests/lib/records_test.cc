// The one reader of the records the page sends back, and the writers of
// the plan records: the reader's refusal texts for every record kind, in
// the order its checks run.

#include "lib/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "platform/fs.h"

namespace ordalis {
namespace {

// The record read back as JSON text, or the refusal.
std::string read_as(std::string_view record, const json& value) {
  auto written = [](auto read) -> std::string {
    if (!read) return read.error();
    std::string out;
    JsonWriter w(out);
    write_record(w, *read);
    return out;
  };
  if (record == "PlanItem") return written(read_plan_item(value));
  if (record == "TransferPlanItem") return written(read_transfer_item(value));
  if (record == "MovePlanItem") return written(read_move_item(value));
  if (record == "HygieneIssue") {
    auto read = read_record(value, kHygieneIssueRule);
    return read ? "accepted" : read.error();
  }
  auto read = read_rename_rules(value);
  return read ? "accepted" : read.error();
}

struct ReadCase {
  std::string record;
  std::string value;
  std::string outcome;  // the record written back, "accepted", or the refusal
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.record << " " << c.value; }

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, AcceptsOrRefuses) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(read_as(c.record, json::parse(c.value)), c.outcome);
}

const std::string kItem = R"({"from":"/d/a","newName":"b","ok":true,"reason":"","to":"/d/b"})";

INSTANTIATE_TEST_SUITE_P(
    Records, Reading,
    ::testing::Values(
        // objects: exact keys, others ignored, every field required
        ReadCase{"PlanItem", kItem, kItem},
        ReadCase{"PlanItem", R"({"from":"/d/a","to":"/d/b","newName":"b","ok":true,"reason":"","size":3})", kItem},
        ReadCase{"PlanItem", R"({"from":"/d/a","to":"/d/b","newName":"b","ok":true})", "missing field `reason`"},
        ReadCase{"PlanItem", R"({"from":"/d/a","to":"/d/b","newname":"b","ok":true,"reason":""})",
                 "missing field `newName`"},
        ReadCase{"PlanItem", R"({"from":"/d/a","to":"/d/b","newName":"b","ok":null,"reason":""})",
                 "invalid type: null, expected a boolean"},
        ReadCase{"PlanItem", R"({"from":"/d/a","to":"/d/b","newName":"b","ok":"true","reason":""})",
                 "invalid type: string \"true\", expected a boolean"},
        ReadCase{"PlanItem", R"({"from":null,"to":"/d/b","newName":"b","ok":true,"reason":""})",
                 "invalid type: null, expected a string"},
        // keys in byte order, not in declared order: newName before to
        ReadCase{"PlanItem", R"({"to":1,"newName":2})", "invalid type: integer `2`, expected a string"},
        // a wrong-typed key is reported before a missing field declared earlier
        ReadCase{"PlanItem", R"({"from":"/d/a","ok":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"PlanItem", R"({"from":"/d/a","to":5})", "invalid type: integer `5`, expected a string"},
        ReadCase{"PlanItem", R"({})", "missing field `from`"},
        // arrays: by position, exactly as many elements as fields
        ReadCase{"PlanItem", R"(["/d/a","/d/b","b",true,""])", kItem},
        ReadCase{"PlanItem", R"([])", "invalid length 0, expected struct PlanItem with 5 elements"},
        ReadCase{"PlanItem", R"(["/d/a","/d/b","b",true])",
                 "invalid length 4, expected struct PlanItem with 5 elements"},
        ReadCase{"PlanItem", R"(["/d/a","/d/b","b",true,"",0])", "invalid length 6, expected fewer elements in array"},
        // elements in order: a bad element comes before any length fault
        ReadCase{"PlanItem", R"(["/d/a","/d/b",false])", "invalid type: boolean `false`, expected a string"},
        ReadCase{"PlanItem", R"(["/d/a","/d/b","b",1,"",0])", "invalid type: integer `1`, expected a boolean"},
        // neither object nor array
        ReadCase{"PlanItem", "5", "invalid type: integer `5`, expected struct PlanItem"},
        ReadCase{"PlanItem", "-5", "invalid type: integer `-5`, expected struct PlanItem"},
        ReadCase{"PlanItem", "2.5", "invalid type: floating point `2.5`, expected struct PlanItem"},
        ReadCase{"PlanItem", "null", "invalid type: null, expected struct PlanItem"},
        ReadCase{"PlanItem", R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct PlanItem"},
        ReadCase{"TransferPlanItem", R"(["/a","/b",true,""])", R"({"from":"/a","ok":true,"reason":"","to":"/b"})"},
        ReadCase{"TransferPlanItem", R"(["/a","/b",true])",
                 "invalid length 3, expected struct TransferPlanItem with 4 elements"},
        ReadCase{"TransferPlanItem", "true", "invalid type: boolean `true`, expected struct TransferPlanItem"},
        ReadCase{"MovePlanItem", R"({"from":"/a","to":"/b","ok":false,"reason":"x"})", "missing field `folder`"},
        ReadCase{"MovePlanItem", R"(["/a","/b","图片",false,"x"])",
                 R"({"folder":"图片","from":"/a","ok":false,"reason":"x","to":"/b"})"},
        ReadCase{"HygieneIssue", R"({"path":"/a","name":"a","issues":["x"],"suggested":"b","fixable":true})",
                 "accepted"},
        ReadCase{"HygieneIssue", R"({"path":"/a","name":"a","issues":"x","suggested":"b","fixable":true})",
                 "invalid type: string \"x\", expected a sequence"},
        ReadCase{"HygieneIssue", R"({"path":"/a","name":"a","issues":[1],"suggested":"b","fixable":true})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"HygieneIssue", R"(["/a","a",[]])", "invalid length 3, expected struct HygieneIssue with 5 elements"},
        ReadCase{"HygieneIssue", "{}", "missing field `path`"},
        ReadCase{"HygieneIssue", "[[]]", "invalid type: sequence, expected a string"},
        ReadCase{"HygieneIssue", "1", "invalid type: integer `1`, expected struct HygieneIssue"},
        // rules: every field optional, in either form
        ReadCase{"RenameRules", "{}", "accepted"}, ReadCase{"RenameRules", "[]", "accepted"},
        ReadCase{"RenameRules", R"(["","","","","","",null,0,0,false,"","",""])", "accepted"},
        ReadCase{"RenameRules", R"(["","","","","","",null,0,0,false,"","","",""])",
                 "invalid length 14, expected fewer elements in array"},
        ReadCase{"RenameRules", R"("rules")", "invalid type: string \"rules\", expected struct RenameRules"},
        ReadCase{"RenameRules", "null", "invalid type: null, expected struct RenameRules"},
        ReadCase{"RenameRules", R"({"find":null})", "invalid type: null, expected a string"},
        ReadCase{"RenameRules", R"({"case":1})", "invalid type: integer `1`, expected a string"},
        ReadCase{"RenameRules", R"({"seqSuffix":"true"})", "invalid type: string \"true\", expected a boolean"},
        ReadCase{"RenameRules", R"({"seqStart":null})", "accepted"},
        ReadCase{"RenameRules", R"({"seqStart":4294967295})", "accepted"},
        ReadCase{"RenameRules", R"({"seqStart":-1})", "invalid value: integer `-1`, expected u32"},
        ReadCase{"RenameRules", R"({"seqStart":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"RenameRules", R"({"seqStart":2.5})", "invalid type: floating point `2.5`, expected u32"},
        ReadCase{"RenameRules", R"({"seqStart":10.0})", "invalid type: floating point `10.0`, expected u32"},
        ReadCase{"RenameRules", R"({"seqStart":"1"})", "invalid type: string \"1\", expected u32"},
        ReadCase{"RenameRules", R"({"seqStep":null})", "invalid type: null, expected u32"},
        ReadCase{"RenameRules", R"({"seqPad":18446744073709551615})", "accepted"},
        ReadCase{"RenameRules", R"({"seqPad":-1})", "invalid value: integer `-1`, expected usize"},
        ReadCase{"RenameRules", R"({"seqPad":2.5})", "invalid type: floating point `2.5`, expected usize"},
        ReadCase{"RenameRules", R"({"seqPad":null})", "invalid type: null, expected usize"},
        // seqPad sorts before seqStart: its fault is the one reported
        ReadCase{"RenameRules", R"({"seqStart":-1,"seqPad":true})", "invalid type: boolean `true`, expected usize"},
        ReadCase{"RenameRules", R"([1])", "invalid type: integer `1`, expected a string"}));

TEST(Reading, RenameRulesFieldsAndDefaults) {
  const auto empty = read_rename_rules(json::array());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->find.empty() && empty->ext_to.empty() && empty->letter_case.empty());
  EXPECT_FALSE(empty->seq_start.has_value());
  EXPECT_EQ(empty->seq_step, 0u);
  EXPECT_EQ(empty->seq_pad, 0u);
  EXPECT_FALSE(empty->seq_suffix);

  const auto by_key = read_rename_rules(json::parse(
      R"({"find":"f","replace":"r","regex":"x","regexReplace":"y","prefix":"p","suffix":"s","seqStart":0,
          "seqStep":4294967295,"seqPad":7,"seqSuffix":true,"case":"upper","extFind":"E","extTo":"t","other":1})"));
  const auto by_position =
      read_rename_rules(json::parse(R"(["f","r","x","y","p","s",0,4294967295,7,true,"upper","E","t"])"));
  for (const auto* r : {&by_key, &by_position}) {
    ASSERT_TRUE(r->has_value()) << r->error();
    const RenameRules& rules = **r;
    EXPECT_EQ(rules.find + rules.replace + rules.regex + rules.regex_replace + rules.prefix + rules.suffix, "frxyps");
    EXPECT_EQ(rules.seq_start, 0u);  // 0 is a number to start from, not "absent"
    EXPECT_EQ(rules.seq_step, 4294967295u);
    EXPECT_EQ(rules.seq_pad, 7u);
    EXPECT_TRUE(rules.seq_suffix);
    EXPECT_EQ(rules.letter_case + rules.ext_find + rules.ext_to, "upperEt");
  }
}

TEST(Writing, ApplyAnswerCountsOkResults) {
  const std::vector<TransferPlanItem> results = {{"/a", "/b", true, ""}, {"/c", "/d", false, "目标已存在"}};
  EXPECT_EQ(apply_answer_text<TransferPlanItem>(results),
            R"({"results":[{"from":"/a","ok":true,"reason":"","to":"/b"},)"
            R"({"from":"/c","ok":false,"reason":"目标已存在","to":"/d"}],"summary":{"done":1,"total":2}})");
  EXPECT_EQ(apply_answer_text<TransferPlanItem>({}), R"({"results":[],"summary":{"done":0,"total":0}})");
}

// Each record's bound against what is written for it, and the list's
// text through the reserved buffer against the plain writer's.
template <class T>
void expect_bounded(const std::vector<T>& items) {
  const std::span<const T> list(items);
  for (const T& item : list) {
    std::string one;
    JsonWriter w(one);
    write_record(w, item);
    EXPECT_GE(wire_bound(item), one.size()) << one;
  }
  std::string plain;
  JsonWriter w(plain);
  write_records(w, list);
  EXPECT_GE(records_bound(list), plain.size()) << plain;
  EXPECT_EQ(records_text(list, 64), plain);
}

TEST(Writing, ListBuffersAreReservedForAtLeastTheirText) {
  // Numbers at their longest and false flags: the widest values a record
  // can hold besides its texts.
  constexpr uint64_t kMax = UINT64_MAX;
  constexpr int64_t kMin = INT64_MIN;
  expect_bounded<PlanItem>({{"/a/x", "/a/y", "y", false, "同名"}, {}});
  expect_bounded<TransferPlanItem>({{"/a", "/b", false, "目标同名已跳过"}, {}});
  expect_bounded<MovePlanItem>({{"/a/x.jpg", "/a/图片/x.jpg", "图片", false, ""}});
  expect_bounded<HygieneIssue>(
      {{"/a/b  c", "b  c", {"连续空格", "首尾空格"}, "b c", false}, {"/x", "x", {}, "", true}});
  expect_bounded<ChecksumRow>({{"/a", "a", "", kMax, "读取失败"}, {}});
  expect_bounded<VerifyRow>({{"/a", "a", "00ff", "", false, "文件不存在"}});
  expect_bounded<DupGroup>({{"ab12", kMax, {{"/a", "a", kMax, kMin}, {"/b", "b", 0, 0}}}, {"", 0, {}}});
  expect_bounded<SearchHit>({{"/a", "a", kMax, kMin, MatchLine{kMax, "第一行"}}, {"/b", "b", 0, 0, std::nullopt}});
  expect_bounded<SearchHit>({});
}

// The room set aside for a job's every row holds the row however it ends,
// digested at the widest or failed with an error of the length given, for
// texts as the page may send them: the fault of a job that ran out of
// memory is reported in that room.
TEST(Writing, RoomForARowHoldsItDigestedOrFailed) {
  const std::string err = R"(任务失败: task 18446744073709551615 panicked with message "std::bad_alloc")";
  std::string err_written;
  append_json_escaped(err_written, err);
  const std::string digest(64, 'f');
  for (const std::string text : {"/a/b.txt", "/照片/一月/图.jpg", "/a/\"q\"\\\n\x01", "/a/b\xff\xfe.bin", "", "/"}) {
    const std::string_view name = platform::last_component(text).value_or("");
    for (const ChecksumRowText& row :
         {ChecksumRowText{"", digest, name, text, UINT64_MAX}, ChecksumRowText{err, "", name, text, 0}}) {
      std::string one;
      JsonWriter w(one);
      write_record(w, row);
      EXPECT_GE(checksum_row_room(text, err_written.size()), one.size()) << one;
    }
    const TransferPlanItem item{lossy_utf8(text), lossy_utf8(text) + "/x", false, err};
    std::string one;
    JsonWriter w(one);
    write_record(w, item);
    EXPECT_GE(transfer_result_room(item, err_written.size()), one.size()) << one;
  }
}

// A transfer job's results are written in the buffer set aside for them,
// whatever it held, a fault's text the reason of those not carried out.
TEST(Writing, TransferResultsTakeTheRoomSetAsideForThem) {
  const std::string err = R"(任务失败: task 7 panicked with message "std::bad_alloc")";
  const std::vector<TransferPlanItem> results = {
      {"/a/\"q\"", "/b/\"q\"", true, ""}, {"/a/x", "/b/x", false, "目标已存在"}, {"/a/y", "/b/y", false, ""}};
  for (const std::string_view reason_if_none : {std::string_view(), std::string_view(err)}) {
    std::string out;
    size_t room = 2;
    for (const TransferPlanItem& r : results) room += transfer_result_room(r, 2 * err.size());
    out.reserve(room);
    out = "[{\"from\":";  // what a fault left half written
    const char* buffer = out.data();
    write_transfer_results(out, results, reason_if_none);
    EXPECT_EQ(out.data(), buffer);
    const json expected = {{{"from", "/a/\"q\""}, {"ok", true}, {"reason", ""}, {"to", "/b/\"q\""}},
                           {{"from", "/a/x"}, {"ok", false}, {"reason", "目标已存在"}, {"to", "/b/x"}},
                           {{"from", "/a/y"}, {"ok", false}, {"reason", reason_if_none}, {"to", "/b/y"}}};
    EXPECT_EQ(json::parse(out), expected) << out;
  }
}

}  // namespace
}  // namespace ordalis
