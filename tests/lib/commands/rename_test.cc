// Batch rename as the page calls it: the preview's refusals and answer,
// and the apply step with its undo, through the command layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(RenamePreview, Refusals) {
  TempDir tmp;
  const json one = {tmp.write("a.txt", "x")};
  const std::pair<json, std::string> cases[] = {
      {{{"paths", one}, {"rules", {{"seqStart", -1}}}}, "规则解析失败: invalid value: integer `-1`, expected u32"},
      {{{"paths", one}, {"rules", {{"seqPad", 2.5}}}},
       "规则解析失败: invalid type: floating point `2.5`, expected usize"},
      {{{"paths", one}, {"rules", "x"}}, "规则解析失败: invalid type: string \"x\", expected struct RenameRules"},
      {{{"paths", one}, {"rules", nullptr}}, "规则解析失败: invalid type: null, expected struct RenameRules"},
      {{{"paths", one}, {"rules", json::array({"", "", "", "", "", "", nullptr, 0, 0, false, "", "", "", ""})}},
       "规则解析失败: invalid length 14, expected fewer elements in array"},
      {{{"paths", one}, {"rules", {{"replace", "x"}, {"seqStart", nullptr}}}}, "规则为空：请至少填写一项重命名规则"},
      {{{"paths", json::array()}, {"rules", json::object()}}, "规则为空：请至少填写一项重命名规则"},
      {{{"paths", one}, {"rules", {{"seqStart", 1}, {"seqPad", 100000}}}}, "序号位数不能超过 65535"},
      {{{"paths", "x"}, {"rules", json::object()}},
       "invalid args `paths` for command `rename_preview`: invalid type: string \"x\", expected a sequence"},
      {{{"paths", one}},
       "invalid args `rules` for command `rename_preview`: command rename_preview missing required key rules"},
  };
  for (const auto& [args, refusal] : cases) {
    const auto reply = call("rename_preview", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.text, refusal) << args;
  }
  EXPECT_EQ(call("rename_preview", {{"paths", json::array()}, {"rules", {{"prefix", "x"}}}}).text, "[]");
}

TEST(RenamePreview, AnswersOneItemPerPathWithSortedKeys) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a.txt", "x");
  tmp.write("b.txt", "x");
  const json rules = {{"find", ""},   {"replace", ""},       {"regex", ""},  {"regexReplace", ""}, {"prefix", "p_"},
                      {"suffix", ""}, {"seqStart", nullptr}, {"seqStep", 1}, {"seqPad", 3},        {"seqSuffix", false},
                      {"case", ""},   {"extFind", ""},       {"extTo", ""}};
  const auto reply = call("rename_preview", {{"paths", {d + "/a.txt", d + "/b.txt", d + "/b.txt"}}, {"rules", rules}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            R"([{"from":")" + d + R"(/a.txt","newName":"p_a.txt","ok":true,"reason":"","to":")" + d +
                R"(/p_a.txt"},{"from":")" + d + R"(/b.txt","newName":"p_b.txt","ok":true,"reason":"","to":")" + d +
                R"(/p_b.txt"},{"from":")" + d + R"(/b.txt","newName":"p_b.txt","ok":false,"reason":"批内撞名（与 )" +
                d + R"(/b.txt 的目标相同）","to":")" + d + R"(/b.txt"}])");
}

TEST(RenameApply, RefusesAnUnreadableItemBeforeTouchingAnything) {
  TempDir tmp;
  const std::string a = tmp.write("a", "x");
  const json good = {{"from", a}, {"to", a + "2"}, {"newName", "a2"}, {"ok", true}, {"reason", ""}};
  const std::pair<json, std::string> cases[] = {
      {{good, {{"from", a}, {"to", a + "3"}, {"newName", "a3"}, {"ok", true}}}, "missing field `reason`"},
      {{good, {{"from", a}, {"to", a + "3"}, {"newName", "a3"}, {"ok", nullptr}, {"reason", ""}}},
       "invalid type: null, expected a boolean"},
      {{good, json::array({a, a + "3", "a3", true})}, "invalid length 4, expected struct PlanItem with 5 elements"},
      {{good, json::array({a, a + "3", "a3", true, "", 1})}, "invalid length 6, expected fewer elements in array"},
      {{good, 5}, "invalid type: integer `5`, expected struct PlanItem"},
  };
  for (const auto& [items, refusal] : cases) {
    const auto reply = call("rename_apply", {{"items", items}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, refusal);
  }
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(call("rename_apply", {{"items", json::array()}}).text, R"({"results":[],"summary":{"done":0,"total":0}})");
  EXPECT_EQ(call("rename_apply", {{"items", {json::array({a, a + "2", "a2", false, "名字无变化"})}}}).text,
            R"({"results":[],"summary":{"done":0,"total":0}})");
}

TEST(RenameApply, PreviewApplyAndUndoAsThePageDoes) {
  TempDir tmp;
  const std::string d = tmp.str();
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "keep.jpg"}) tmp.write(name, name);
  const auto preview =
      call("rename_preview", {{"paths", {d + "/IMG_1.jpg", d + "/IMG_2.jpg", d + "/keep.jpg"}},
                              {"rules", {{"regex", "^IMG_(?<n>\\d+)"}, {"regexReplace", "photo-${n}"}}}});
  ASSERT_TRUE(preview.ok) << preview.text;
  json ok_items = json::array();
  for (const json& item : preview.value()) {
    if (item["ok"].get<bool>()) ok_items.push_back(item);
  }
  ASSERT_EQ(ok_items.size(), 2u);
  const auto applied = call("rename_apply", {{"items", ok_items}});
  ASSERT_TRUE(applied.ok) << applied.text;
  const json answer = applied.value();
  EXPECT_EQ(answer["summary"], (json{{"done", 2}, {"total", 2}}));
  EXPECT_TRUE(fs::exists(d + "/photo-1.jpg") && fs::exists(d + "/photo-2.jpg") && fs::exists(d + "/keep.jpg"));

  // Undo: the results turned round, in the array form this time.
  json undo = json::array();
  for (const json& r : answer["results"]) {
    undo.push_back({r["to"], r["from"], fs::path(r["from"].get<std::string>()).filename().string(), true, ""});
  }
  tmp.write("IMG_2.jpg", "taken");
  const auto undone = call("rename_apply", {{"items", undo}});
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(undone.text, R"({"results":[{"from":")" + d + R"(/photo-1.jpg","ok":true,"reason":"","to":")" + d +
                             R"(/IMG_1.jpg"},{"from":")" + d +
                             R"(/photo-2.jpg","ok":false,"reason":"目标已存在","to":")" + d +
                             R"(/IMG_2.jpg"}],"summary":{"done":1,"total":2}})");
  EXPECT_TRUE(fs::exists(d + "/IMG_1.jpg") && fs::exists(d + "/photo-2.jpg"));
}

// The page shows "r\xff.txt" as "r\uFFFD.txt" and sends its new names in
// that form: the rename and its undo still give the file its own bytes.
TEST(RenameApply, NamesThatAreNotUtf8KeepTheirBytesThroughApplyAndUndo) {
  TempDir tmp;
  const std::string d = tmp.str();
  const std::string r = "\xEF\xBF\xBD";
  tmp.write("r\xff.txt", "r");
  tmp.write("two\xfe.txt", "2");
  const auto preview = call(
      "rename_preview", {{"paths", json::array({d + "/r" + r + ".txt"})}, {"rules", json::object({{"prefix", "x_"}})}});
  ASSERT_TRUE(preview.ok) << preview.text;
  ASSERT_EQ(preview.value()[0]["ok"], true);
  const auto applied = call("rename_apply", {{"items", preview.value()}});
  ASSERT_TRUE(applied.ok) << applied.text;
  EXPECT_EQ(applied.value()["summary"]["done"], 1);
  EXPECT_EQ(testing::file_content(d + "/x_r\xff.txt"), "r");

  const json result = applied.value()["results"][0];
  const json undo = json::array({json::array({result["to"], result["from"], "r" + r + ".txt", true, ""})});
  const auto undone = call("rename_apply", {{"items", undo}});
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(undone.value()["summary"]["done"], 1);
  EXPECT_EQ(testing::file_content(d + "/r\xff.txt"), "r");

  // A new name whose U+FFFD do not match the source's bytes one for one
  // cannot keep them: refused in the preview and by the apply step.
  const json rules = {{"find", "two"}, {"replace", r}};
  const auto mismatch = call("rename_preview", {{"paths", json::array({d + "/two" + r + ".txt"})}, {"rules", rules}});
  ASSERT_TRUE(mismatch.ok) << mismatch.text;
  EXPECT_EQ(mismatch.value()[0]["ok"], false);
  EXPECT_EQ(mismatch.value()[0]["reason"], "无法保留原名的非 UTF-8 字节: 新名称中 � 的个数与原名不同");
  const json forced =
      json::array({json::array({d + "/two" + r + ".txt", d + "/" + r + r + ".txt", r + r + ".txt", true, ""})});
  const auto refused = call("rename_apply", {{"items", forced}});
  ASSERT_TRUE(refused.ok) << refused.text;
  EXPECT_EQ(refused.value()["results"][0]["reason"], "无法保留原名的非 UTF-8 字节: 新名称中 � 的个数与原名不同");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"r\xff.txt", "two\xfe.txt"}));
}

}  // namespace
}  // namespace ordalis
