// dup_start as the page calls it: the folder check, the options, the job's
// events and their wire form, cancels.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "lib/jobs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& dir, double min_size_mb = 0, bool skip_hidden = false) {
  return {{"dir", dir}, {"minSizeMb", min_size_mb}, {"skipHidden", skip_hidden}};
}

// Starts a scan and waits for its final event.
testing::JobRun scan(const json& a, std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>()) {
  return testing::run_started_job("dup_start", a, std::move(host));
}

TEST(DupStart, RefusesWhatIsNotAFolderWithTheTextAsSent) {
  TempDir t;
  const std::string file = t.write("file", "x");
  fs::create_symlink(file, t.str() + "/link-to-file");
  fs::create_symlink(t.str() + "/missing", t.str() + "/dangling");
  const std::string cases[] = {file,
                               t.str() + "/missing",
                               "",
                               t.str() + "/link-to-file",
                               t.str() + "/dangling",
                               t.str() + std::string("/a\0b", 4)};
  for (const std::string& dir : cases) {
    auto host = std::make_shared<RecordingHost>();
    const size_t jobs_before = running_job_count();
    const testing::Reply reply = call("dup_start", args(dir), host);
    EXPECT_FALSE(reply.ok) << dir;
    EXPECT_EQ(reply.text, "不是目录: " + dir);
    EXPECT_EQ(running_job_count(), jobs_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(host->events().empty());
  }
}

TEST(DupStart, DoneEventCarriesTheGroupsInWireForm) {
  TempDir t;
  t.write("b/copy", "same");
  t.write("a", "same");
  // A name that is not UTF-8 reaches the page with U+FFFD in its place.
  t.write("bad\xff", "same");
  t.write("other", "diff");
  t.write("e1", "");
  t.write("e2", "");
  for (const char* p : {"a", "b/copy", "bad\xff"}) {
    fs::last_write_time(
        t.path() / p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
  }
  fs::create_symlink(t.str(), t.str() + "/loop");
  const std::string root = t.str();

  const testing::JobRun s = scan(args(root));
  EXPECT_EQ(s.final_event.name, "dup-done");
  const std::string file = R"({"modified":1700000000,"name":"NAME","path":"ROOT/PATH","size":4})";
  auto f = [&](const std::string& name, const std::string& path) {
    std::string out = file;
    out.replace(out.find("NAME"), 4, name);
    out.replace(out.find("ROOT"), 4, root);
    out.replace(out.find("PATH"), 4, path);
    return out;
  };
  const std::string empty_hash = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  const json done = s.final_event.payload;
  ASSERT_EQ(done.at("groups").size(), 2u);
  const json files = done.at("groups")[0].at("files");
  EXPECT_EQ(to_json_text(files[0]), f("a", "a"));
  EXPECT_EQ(to_json_text(files[1]), f("copy", "b/copy"));
  EXPECT_EQ(to_json_text(files[2]), f("bad\xef\xbf\xbd", "bad\xef\xbf\xbd"));
  EXPECT_EQ(done.at("groups")[0].at("size"), 4);
  EXPECT_EQ(done.at("groups")[0].at("hash").get<std::string>().size(), 64u);
  EXPECT_EQ(done.at("groups")[1].at("hash"), empty_hash);
  EXPECT_EQ(done.at("groups")[1].at("size"), 0);
  EXPECT_TRUE(s.final_event.text.starts_with(R"({"cancelled":false,"groups":[{"files":)"));
  EXPECT_TRUE(s.final_event.text.ends_with(R"(,"jobId":")" + s.id + R"("})"));
  // Nothing was kept often enough for a report.
  EXPECT_EQ(s.host->events().size(), 1u);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(DupStart, MinimumSizeIsMebibytesCutToWholeBytes) {
  TempDir t;
  for (uint64_t size : {0ull, 524287ull, 524288ull, 1048575ull, 1048576ull}) {
    const std::string body(size, 'm');
    t.write(std::to_string(size) + "-a", body);
    t.write(std::to_string(size) + "-b", body);
  }
  const struct {
    double mb;
    std::set<uint64_t> sizes;
  } cases[] = {
      {0, {0, 524287, 524288, 1048575, 1048576}},
      {-3.5, {0, 524287, 524288, 1048575, 1048576}},
      {0.5, {524288, 1048575, 1048576}},
      {1, {1048576}},
      {1e300, {}},
  };
  for (const auto& c : cases) {
    const testing::JobRun s = scan(args(t.str(), c.mb));
    std::set<uint64_t> sizes;
    for (const json& g : s.final_event.payload.at("groups")) sizes.insert(g.at("size").get<uint64_t>());
    EXPECT_EQ(sizes, c.sizes) << c.mb;
  }
}

TEST(DupStart, SkipHiddenReachesTheWalk) {
  TempDir t;
  t.write("a", "x");
  t.write(".git/b", "x");
  for (bool skip : {false, true}) {
    const testing::JobRun s = scan(args(t.str(), 0, skip));
    const json groups = s.final_event.payload.at("groups");
    EXPECT_EQ(groups.size(), skip ? 0u : 1u);
  }
}

TEST(DupStart, ProgressEventsCarryAllTheirCounters) {
  TempDir t;
  for (int i = 0; i < 32; ++i) {
    const std::string body(100 + i, 'p');
    t.write("x/" + std::to_string(i), body);
    t.write("y/" + std::to_string(i), body);
  }
  const testing::JobRun s = scan(args(t.str()));
  std::vector<std::string> progress;
  for (const testing::Event& e : s.host->events()) {
    if (e.name != "dup-progress") continue;
    EXPECT_EQ(e.payload.size(), 5u) << e.text;
    EXPECT_EQ(e.payload.at("jobId"), s.id);
    EXPECT_EQ(e.payload.at("done"), 64);
    EXPECT_FALSE(e.payload.at("current").get<std::string>().empty());
    progress.push_back(e.payload.at("phase").get<std::string>() + "/" +
                       std::to_string(e.payload.at("total").get<uint64_t>()));
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"collect/0", "partial/64", "full/64"}));
  EXPECT_EQ(s.host->events().back().name, "dup-done");
}

TEST(DupStart, CancelInAnyPhaseEndsDoneWithNoGroups) {
  TempDir t;
  for (int i = 0; i < 64; ++i) {
    const std::string body(9000 + i, 'c');
    t.write("a/" + std::to_string(i), body);
    t.write("b/" + std::to_string(i), body);
  }
  for (const char* phase : {"collect", "partial", "full"}) {
    SCOPED_TRACE(phase);
    const testing::JobRun s = scan(args(t.str()), std::make_shared<testing::CancellingHost>(phase, "dup_cancel"));
    EXPECT_EQ(s.final_event.name, "dup-done");
    EXPECT_EQ(s.final_event.text, R"({"cancelled":true,"groups":[],"jobId":")" + s.id + R"("})");
    testing::wait_until_no_jobs();
    EXPECT_EQ(running_job_count(), 0u);
  }
  // A cancel of a finished job changes nothing.
  const testing::JobRun done = scan(args(t.str()));
  EXPECT_EQ(call("dup_cancel", {{"jobId", done.id}}).text, R"({"ok":true})");
  EXPECT_EQ(done.final_event.payload.at("groups").size(), 64u);
}

}  // namespace
}  // namespace ordalis
