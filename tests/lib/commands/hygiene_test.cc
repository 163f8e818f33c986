// hygiene_start and hygiene_fix as the page calls them: the folder check,
// the job's events and their wire form, cancels, and the fixes read back
// and carried out by the rename step.

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/jobs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& dir, bool skip_hidden = false) { return {{"dir", dir}, {"skipHidden", skip_hidden}}; }

testing::JobRun scan(const json& a, std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>()) {
  return testing::run_started_job("hygiene_start", a, std::move(host));
}

const std::string kDouble = "含连续空格";

json issue(const std::string& path, const std::string& name, const std::string& suggested, bool fixable) {
  return {{"path", path}, {"name", name}, {"issues", {kDouble}}, {"suggested", suggested}, {"fixable", fixable}};
}

TEST(HygieneStart, RefusesWhatIsNotAFolderWithTheTextAsSent) {
  testing::expect_refuses_non_folders("hygiene_start", [](const std::string& dir) { return args(dir); });
}

TEST(HygieneStart, DoneEventCarriesTheFindingsInTheirWireForm) {
  TempDir t;
  t.write("a  b .txt", "x");
  t.write("con.txt", "x");
  t.write("fine.txt", "x");
  const testing::JobRun s = scan(args(t.str() + "/"));
  EXPECT_EQ(s.final_event.name, "hygiene-done");
  const std::string r = t.str();
  EXPECT_EQ(s.final_event.text,
            R"({"cancelled":false,"issues":[)"
            R"({"fixable":true,"issues":["含连续空格","文件名末尾（扩展名前）有空格，Windows 下会被吞掉"],)"
            R"("name":"a  b .txt","path":")" +
                r +
                R"(/a  b .txt","suggested":"a b.txt"},)"
                R"({"fixable":false,"issues":["「CON」是 Windows 保留设备名"],)"
                R"("name":"con.txt","path":")" +
                r + R"(/con.txt","suggested":"con.txt"}],"jobId":")" + s.id + R"("})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(HygieneStart, ProgressEveryFiveHundredTwelveFilesNamingTheLast) {
  for (int files : {1023, 1024}) {
    SCOPED_TRACE(files);
    TempDir t;
    for (int i = 0; i < files; ++i) t.write(std::to_string(i % 7) + "/" + std::to_string(i), "");
    t.mkdir("only-folders/x");  // folders are not counted
    const testing::JobRun s = scan(args(t.str()));
    const std::vector<testing::Event> progress = s.events("hygiene-progress");
    ASSERT_EQ(progress.size(), files / 512u);
    for (size_t k = 0; k < progress.size(); ++k) {
      EXPECT_EQ(progress[k].payload.at("done"), 512 * (k + 1));
      EXPECT_EQ(progress[k].payload.at("jobId"), s.id);
      EXPECT_TRUE(progress[k].payload.at("current").is_string());
    }
    EXPECT_EQ(s.final_event.payload.at("issues"), json::array());
  }
}

TEST(HygieneStart, CancelEndsDoneWithNoFindings) {
  TempDir t;
  for (int i = 0; i < 1100; ++i) t.write("a  " + std::to_string(i), "");
  const std::string cancelled = R"({"cancelled":true,"issues":[],"jobId":")";
  const testing::JobRun first = testing::run_job_cancelled_first("hygiene_start", args(t.str()));
  EXPECT_EQ(first.final_event.text, cancelled + first.id + R"("})");
  EXPECT_TRUE(first.events("hygiene-progress").empty());

  const testing::JobRun during = scan(args(t.str()), std::make_shared<testing::CancellingHost>("", "hygiene_cancel"));
  EXPECT_EQ(during.final_event.text, cancelled + during.id + R"("})");
  EXPECT_EQ(during.events("hygiene-progress").size(), 1u);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(HygieneStart, RootGoneWhenTheJobRunsFails) {
  TempDir t;
  const std::string root = t.mkdir("gone");
  const testing::JobRun s =
      testing::run_job_answered("hygiene_start", args(root), [&](const std::string&) { fs::remove(root); });
  EXPECT_EQ(s.final_event.text, R"({"error":"不是目录: )" + root + R"(","jobId":")" + s.id + R"("})");
}

TEST(HygieneFix, RenamesTheFixableFindingsThroughTheRenameStep) {
  TempDir t;
  const std::string r = t.str();
  t.write("a  b.txt", "1");
  t.write("a   b.txt", "2");
  t.write("con.txt", "3");
  t.write("x y", "4");
  // The scan's own findings, sent back as the page does: two names that
  // repair to one, and one that cannot be fixed.
  const json found = scan(args(r)).final_event.payload.at("issues");
  ASSERT_EQ(found.size(), 3u);
  // Arrays by position are read too; a `suggested` that leaves the folder
  // is refused and nothing moves for it.
  json sent = found;
  sent.push_back(json::array({r + "/x y", "x y", {kDouble}, "../x", true}));
  const bool x_before = fs::exists(t.path().parent_path() / "x");
  const testing::Reply reply = call("hygiene_fix", {{"issues", sent}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const json answer = reply.value();
  const json results = answer.at("results");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], json({{"from", r + "/a   b.txt"}, {"ok", true}, {"reason", ""}, {"to", r + "/a b.txt"}}));
  EXPECT_EQ(results[1],
            json({{"from", r + "/a  b.txt"}, {"ok", false}, {"reason", "目标已存在"}, {"to", r + "/a b.txt"}}));
  EXPECT_EQ(results[2].at("ok"), false);
  EXPECT_EQ(results[2].at("reason"), "新文件名无效: ../x");
  EXPECT_EQ(answer.at("summary"), json({{"done", 1}, {"total", 3}}));
  EXPECT_TRUE(fs::exists(r + "/a b.txt"));
  EXPECT_TRUE(fs::exists(r + "/a  b.txt"));
  EXPECT_TRUE(fs::exists(r + "/x y"));
  // The shared temporary area may hold an "x" of another test.
  EXPECT_EQ(fs::exists(t.path().parent_path() / "x"), x_before);
}

TEST(HygieneFix, ANameThatIsNotUtf8KeepsItsBytes) {
  TempDir t;
  t.write("ok\xff  x.txt", "1");
  const json found = scan(args(t.str())).final_event.payload.at("issues");
  ASSERT_EQ(found.size(), 1u);
  const testing::Reply reply = call("hygiene_fix", {{"issues", found}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.value().at("summary").at("done"), 1);
  EXPECT_EQ(testing::file_content(t.str() + "/ok\xff x.txt"), "1");
}

TEST(HygieneFix, OnlyUnfixableFindingsGiveAnEmptyAnswer) {
  TempDir t;
  const std::string file = t.write("con.txt", "x");
  const testing::Reply reply = call("hygiene_fix", {{"issues", {issue(file, "con.txt", "other.txt", false)}}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"results":[],"summary":{"done":0,"total":0}})");
  EXPECT_TRUE(fs::exists(file));
}

// One element that cannot be read answers its reading's text and no
// file is renamed, not even those before it.
TEST(HygieneFix, AMalformedElementRenamesNothing) {
  TempDir t;
  const std::string file = t.write("a  b", "x");
  const json good = issue(file, "a  b", "a b", true);
  json no_fixable = good;
  no_fixable.erase("fixable");
  json issues_not_list = good;
  issues_not_list["issues"] = "含连续空格";
  const struct {
    json bad;
    std::string text;
  } cases[] = {
      {no_fixable, "missing field `fixable`"},
      {issues_not_list, R"(invalid type: string "含连续空格", expected a sequence)"},
      {json::array({file, "a  b", {kDouble}, "a b"}), "invalid length 4, expected struct HygieneIssue with 5 elements"},
      {5, "invalid type: integer `5`, expected struct HygieneIssue"},
  };
  for (const auto& c : cases) {
    const testing::Reply reply = call("hygiene_fix", {{"issues", {good, c.bad, good}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(t.str() + "/a b"));
  }
}

}  // namespace
}  // namespace ordalis
