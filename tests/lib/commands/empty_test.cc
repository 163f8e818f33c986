// empty_start as the page calls it: the folder check, the job's events and
// their wire form, cancels.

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
  return testing::run_started_job("empty_start", a, std::move(host));
}

TEST(EmptyStart, RefusesWhatIsNotAFolderWithTheTextAsSent) {
  testing::expect_refuses_non_folders("empty_start", [](const std::string& dir) { return args(dir); });
}

TEST(EmptyStart, DoneEventListsTheFoldersDeepestFirst) {
  TempDir t;
  t.mkdir("a/b/c");
  t.mkdir("B");
  t.write("full/f", "x");
  t.mkdir("full/.git");
  t.write("only-git/.git/config", "x");
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    const testing::JobRun s = scan(args(t.str(), skip));
    EXPECT_EQ(s.final_event.name, "empty-done");
    const std::string r = t.str();
    const std::string dirs =
        skip
            ? R"([")" + r + R"(/a/b/c",")" + r + R"(/a/b",")" + r + R"(/B",")" + r + R"(/a",")" + r + R"(/only-git"])"
            : R"([")" + r + R"(/a/b/c",")" + r + R"(/a/b",")" + r + R"(/full/.git",")" + r + R"(/B",")" + r + R"(/a"])";
    EXPECT_EQ(s.final_event.text, R"({"cancelled":false,"count":5,"dirs":)" + dirs + R"(,"jobId":")" + s.id + R"("})");
    EXPECT_EQ(s.host->events().size(), 1u);  // too few steps for a report
  }
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

// The root sent with a trailing "/" is still the root: it is never offered,
// however its children spell their parent.
TEST(EmptyStart, RootWithTrailingSeparatorIsNeverListed) {
  TempDir t;
  t.mkdir("a");
  for (const std::string& dir : {t.str() + "/", t.str() + "//"}) {
    const testing::JobRun s = scan(args(dir));
    const json dirs = s.final_event.payload.at("dirs");
    EXPECT_EQ(dirs, json::array({dir + "a"})) << dir;
    EXPECT_EQ(s.final_event.payload.at("count"), 1);
  }
  // Nothing below: nothing listed, the root least of all.
  TempDir bare;
  EXPECT_EQ(scan(args(bare.str() + "/")).final_event.payload.at("dirs"), json::array());
}

TEST(EmptyStart, ProgressEveryTwoHundredFiftySixSteps) {
  TempDir t;
  // The root and 127 folders: 256 steps, the last of them reported.
  for (int i = 0; i < 127; ++i) t.mkdir(std::to_string(i % 9) + "/" + std::to_string(i));
  const testing::JobRun s = scan(args(t.str()));
  const std::vector<testing::Event> progress = s.events("empty-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].text, R"({"done":256,"jobId":")" + s.id + R"("})");
  EXPECT_EQ(s.host->events().back().name, "empty-done");
}

TEST(EmptyStart, CancelEndsDoneWithNoFolders) {
  TempDir t;
  for (int i = 0; i < 300; ++i) t.mkdir(std::to_string(i));
  const std::string cancelled = R"({"cancelled":true,"count":0,"dirs":[],"jobId":")";
  const testing::JobRun first = testing::run_job_cancelled_first("empty_start", args(t.str()));
  EXPECT_EQ(first.final_event.text, cancelled + first.id + R"("})");
  EXPECT_TRUE(first.events("empty-progress").empty());

  const testing::JobRun during = scan(args(t.str()), std::make_shared<testing::CancellingHost>("", "empty_cancel"));
  EXPECT_EQ(during.final_event.text, cancelled + during.id + R"("})");
  EXPECT_EQ(during.events("empty-progress").size(), 1u);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(EmptyStart, RootGoneWhenTheJobRunsFails) {
  TempDir t;
  const std::string root = t.mkdir("gone");
  const testing::JobRun s =
      testing::run_job_answered("empty_start", args(root), [&](const std::string&) { fs::remove(root); });
  EXPECT_EQ(s.final_event.name, "empty-failed");
  EXPECT_EQ(s.final_event.text, R"({"error":"不是目录: )" + root + R"(","jobId":")" + s.id + R"("})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
