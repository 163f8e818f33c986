// ctest-labels: tsan
// disk_start as the page calls it: the folder check, the job's events and
// the report's wire form, failures and cancels.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/jobs.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& dir, bool skip_hidden = false) { return {{"dir", dir}, {"skipHidden", skip_hidden}}; }

testing::JobRun scan(const json& a, std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>()) {
  return testing::run_started_job("disk_start", a, std::move(host));
}

std::string child(const std::string& root, const std::string& name, bool is_dir, uint64_t size, uint64_t files) {
  return R"({"files":)" + std::to_string(files) + R"(,"isDir":)" + (is_dir ? "true" : "false") + R"(,"name":")" + name +
         R"(","path":")" + root + "/" + name + R"(","size":)" + std::to_string(size) + "}";
}

TEST(DiskStart, RefusesWhatIsNotAFolderWithTheTextAsSent) {
  testing::expect_refuses_non_folders("disk_start", [](const std::string& dir) { return args(dir); });
}

TEST(DiskStart, DoneEventCarriesTheReportInWireForm) {
  TempDir t;
  const std::string root = t.str();
  {
    const testing::JobRun s = scan(args(root));
    EXPECT_EQ(s.final_event.name, "disk-done");
    EXPECT_EQ(s.final_event.text, R"({"cancelled":false,"jobId":")" + s.id +
                                      R"(","report":{"children":[],"largest":[],"root":")" + root +
                                      R"(","totalFiles":0,"totalSize":0}})");
    EXPECT_EQ(s.host->events().size(), 1u);
  }
  t.write("f", std::string(10, 'x'));
  t.write("sub/a", std::string(5, 'y'));
  t.write("sub/b", std::string(5, 'z'));
  t.mkdir("other/inside");
  fs::create_symlink("other", t.path() / "to-dir");
  fs::create_symlink("f", t.path() / "to-f");
  const testing::JobRun s = scan(args(root));
  const std::string largest = R"({"name":"f","path":")" + root + R"(/f","size":10},{"name":"a","path":")" + root +
                              R"(/sub/a","size":5},{"name":"b","path":")" + root + R"(/sub/b","size":5})";
  EXPECT_EQ(s.final_event.text, R"({"cancelled":false,"jobId":")" + s.id + R"(","report":{"children":[)" +
                                    child(root, "f", false, 10, 1) + "," + child(root, "sub", true, 10, 2) + "," +
                                    child(root, "to-f", false, 1, 1) + "," + child(root, "other", true, 0, 0) + "," +
                                    child(root, "to-dir", true, 0, 0) + R"(],"largest":[)" + largest + R"(],"root":")" +
                                    root + R"(","totalFiles":3,"totalSize":20}})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(DiskStart, HiddenChildIsWalkedAndListedUnlessSkipped) {
  TempDir t;
  t.write(".cache/blob", std::string(7, 'c'));
  t.write("seen", "s");
  for (bool skip : {false, true}) {
    const json report = scan(args(t.str(), skip)).final_event.payload.at("report");
    EXPECT_EQ(report.at("totalSize"), skip ? 1 : 8);
    EXPECT_EQ(report.at("children").size(), skip ? 1u : 2u);
    EXPECT_EQ(report.at("children")[0].at("name"), skip ? "seen" : ".cache");
  }
}

TEST(DiskStart, ProgressEventsCarryTheStepCountAndTheStepsName) {
  TempDir t;
  for (int i = 0; i < 254; ++i) t.write("n" + std::to_string(i), "");
  const testing::JobRun s = scan(args(t.str()));
  const auto progress = s.events("disk-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload.size(), 3u) << progress[0].text;
  EXPECT_EQ(progress[0].text.substr(0, 12), R"({"current":")");
  EXPECT_EQ(progress[0].payload.at("done"), 256);
  EXPECT_EQ(progress[0].payload.at("jobId"), s.id);
  EXPECT_EQ(s.host->events().back().name, "disk-done");
  EXPECT_EQ(s.final_event.payload.at("report").at("totalFiles"), 254);
}

TEST(DiskStart, UnlistableFoldersBelowAndAtTheRoot) {
  TempDir t;
  t.write("locked/secret", "12345");
  t.write("open", "1");
  {
    const testing::ScopedFault fault(platform::FaultOp::kListDir, t.str() + "/locked", EACCES);
    const json report = scan(args(t.str())).final_event.payload.at("report");
    EXPECT_EQ(report.at("totalSize"), 1);
    EXPECT_EQ(to_json_text(report.at("children")[1]), child(t.str(), "locked", true, 0, 0));
  }
  const testing::ScopedFault fault(platform::FaultOp::kListDir, t.str(), EACCES);
  const testing::JobRun s = scan(args(t.str()));
  EXPECT_EQ(s.final_event.name, "disk-failed");
  EXPECT_EQ(s.final_event.text, R"({"error":"无法读取目录 )" + t.str() +
                                    R"x(: Permission denied (os error 13)","jobId":")x" + s.id + R"("})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(DiskStart, LinkedRootIsMeasuredThroughTheLink) {
  TempDir t;
  t.write("real/x", "abc");
  fs::create_symlink("real", t.path() / "link");
  const json report = scan(args(t.str() + "/link")).final_event.payload.at("report");
  EXPECT_EQ(report.at("root"), t.str() + "/link");
  EXPECT_EQ(report.at("totalSize"), 3);
  EXPECT_EQ(report.at("largest")[0].at("path"), t.str() + "/link/x");
}

TEST(DiskStart, CancelEndsDoneWithANullReport) {
  TempDir t;
  for (int i = 0; i < 700; ++i) t.write("d" + std::to_string(i % 9) + "/" + std::to_string(i), "x");
  const testing::JobRun s = scan(args(t.str()), std::make_shared<testing::CancellingHost>("", "disk_cancel"));
  EXPECT_EQ(s.final_event.text, R"({"cancelled":true,"jobId":")" + s.id + R"(","report":null})");
  EXPECT_EQ(s.events("disk-progress").size(), 1u);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
