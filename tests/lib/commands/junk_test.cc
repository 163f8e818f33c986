// ctest-labels: tsan
// junk_start as the page calls it: the checks in their order, the job's
// events and the report's wire form, cancels.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/jobs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& dir, json groups = {"macos", "windows", "temp", "dump"}, json min_age_days = 0) {
  return {{"dir", dir}, {"groups", std::move(groups)}, {"minAgeDays", std::move(min_age_days)}, {"skipHidden", false}};
}

TEST(JunkStart, RefusesInOrderAndStartsNoJob) {
  TempDir t;
  const std::string file = t.write("file", "x");
  fs::create_symlink(t.str(), t.str() + "/link-to-dir");
  struct Case {
    std::string dir;
    json groups;
    std::string refusal;
  };
  const Case cases[] = {
      {file, {"temp"}, "不是目录: " + file},
      {t.str() + "/missing", {"temp"}, "不是目录: " + t.str() + "/missing"},
      // The folder is tested first.
      {t.str() + "/missing", json::array(), "不是目录: " + t.str() + "/missing"},
      {t.str(), json::array(), "未启用任何规则组"},
      {t.str() + "/link-to-dir", json::array(), "未启用任何规则组"},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<RecordingHost>();
    const size_t jobs_before = running_job_count();
    const testing::Reply reply = call("junk_start", args(c.dir, c.groups), host);
    EXPECT_FALSE(reply.ok) << c.dir;
    EXPECT_EQ(reply.text, c.refusal);
    EXPECT_EQ(running_job_count(), jobs_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(host->events().empty());
  }
}

TEST(JunkStart, GroupsThatNameNothingEndTheJobWithItsFailure) {
  TempDir t;
  t.write("a.tmp", "x");
  const testing::JobRun s = testing::run_job("junk_start", args(t.str(), {"nope", "Temp"}));
  ASSERT_TRUE(s.answer.ok) << s.answer.text;
  EXPECT_EQ(s.final_event.name, "junk-failed");
  EXPECT_EQ(s.final_event.text, R"({"error":"未启用任何规则组","jobId":")" + s.id + R"("})");
  testing::wait_until_no_jobs();
}

TEST(JunkStart, DoneEventCarriesTheReportInWireForm) {
  TempDir t;
  const std::string root = t.str();
  t.write("sub/Thumbs.db", "1234");
  t.write("bad\xff.dmp", "12");
  t.write("a.dmp", "12");
  t.write("young.tmp", "1");
  t.write("plain.txt", "1");
  // The largest day count the wire takes: no age-checked file is old
  // enough (young.tmp), the others are listed.
  const testing::JobRun s =
      testing::run_job("junk_start", args(root, {"windows", "temp", "dump", "temp"}, 18446744073709551615ull));
  ASSERT_TRUE(s.answer.ok) << s.answer.text;
  EXPECT_EQ(s.final_event.name, "junk-done");
  // Bad bytes reach the page as U+FFFD.
  const std::string bad = "bad\xef\xbf\xbd.dmp";
  const std::string want = fmt::format(
      R"({{"cancelled":false,"jobId":"{}","report":{{"count":3,"items":[)"
      R"({{"group":"windows","name":"Thumbs.db","path":"{}/sub/Thumbs.db","pattern":"Thumbs.db","size":4}},)"
      R"({{"group":"dump","name":"a.dmp","path":"{}/a.dmp","pattern":"*.dmp","size":2}},)"
      R"({{"group":"dump","name":"{}","path":"{}/{}","pattern":"*.dmp","size":2}}],)"
      R"("scanned":5,"skippedAge":1,"skippedOwned":0,"skippedProtected":0,"totalBytes":8}}}})",
      s.id, root, root, bad, root, bad);
  EXPECT_EQ(s.final_event.text, want);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(JunkStart, ProgressEvery512FilesThenCancel) {
  TempDir t;
  for (int i = 0; i < 512; ++i) t.write(fmt::format("d{}/f{}.txt", i % 9, i), "");
  const testing::JobRun s = testing::run_job("junk_start", args(t.str()));
  const auto progress = s.events("junk-progress");
  ASSERT_EQ(progress.size(), 1u);
  const json& p = progress[0].payload;
  EXPECT_EQ(p.size(), 3u) << progress[0].text;
  EXPECT_EQ(p.at("jobId"), s.id);
  EXPECT_EQ(p.at("done"), 512);
  EXPECT_TRUE(p.at("current").get<std::string>().ends_with(".txt"));
  EXPECT_EQ(s.final_event.payload.at("report").at("count"), 0);

  for (int i = 512; i < 3000; ++i) t.write(fmt::format("d{}/f{}.tmp", i % 9, i), "");
  const testing::JobRun c =
      testing::run_job("junk_start", args(t.str()), std::make_shared<testing::CancellingHost>("", "junk_cancel"));
  EXPECT_EQ(c.final_event.name, "junk-done");
  EXPECT_EQ(c.final_event.text, R"({"cancelled":true,"jobId":")" + c.id + R"(","report":null})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
