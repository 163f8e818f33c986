// hash_start as the page calls it: the checks in their order, the rows of
// "hash-done" in wire form, progress before each file, cancels.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <thread>

#include "lib/jobs.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::TempDir;

json args(const std::vector<std::string>& paths, const std::string& algo) { return {{"paths", paths}, {"algo", algo}}; }

TEST(HashStart, ChecksTheAlgorithmFirstThenThePaths) {
  const struct {
    std::string algo;
    std::vector<std::string> paths;
    std::string refusal;
  } cases[] = {
      {"sha-256", {}, "algo 仅支持 md5 / sha1 / sha256 / blake3"},
      {" sha256", {"/x"}, "algo 仅支持 md5 / sha1 / sha256 / blake3"},
      {"", {"/x"}, "algo 仅支持 md5 / sha1 / sha256 / blake3"},
      {"SHA256", {}, "未选择文件"},
  };
  for (const auto& c : cases) {
    const size_t jobs_before = running_job_count();
    const testing::Reply reply = call("hash_start", args(c.paths, c.algo));
    EXPECT_FALSE(reply.ok) << c.algo;
    EXPECT_EQ(reply.text, c.refusal) << c.algo;
    EXPECT_EQ(running_job_count(), jobs_before);
  }
}

TEST(HashStart, KnownDigestsUnderEveryAlgorithmWithItsLabel) {
  TempDir t;
  const std::string empty = t.write("empty", "");
  const std::string abc = t.write("abc", "abc");
  const struct {
    std::string algo;
    std::string label;
    std::string empty_hash;
    std::string abc_hash;
  } cases[] = {
      {"MD5", "MD5", "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
      {"Sha1", "SHA-1", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA256", "SHA-256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"blake3", "blake3", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
       "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const auto& c : cases) {
    const testing::JobRun run = testing::run_job("hash_start", args({empty, abc}, c.algo));
    ASSERT_TRUE(run.answer.ok) << run.answer.text;
    EXPECT_EQ(run.final_event.name, "hash-done");
    const std::string row = R"({"err":"","hash":"HASH","name":"NAME","path":"PATH","size":SIZE})";
    const auto r = [&](const std::string& hash, const std::string& name, const std::string& path, int size) {
      std::string out = row;
      out.replace(out.find("HASH"), 4, hash);
      out.replace(out.find("NAME"), 4, name);
      out.replace(out.find("PATH"), 4, path);
      out.replace(out.find("SIZE"), 4, std::to_string(size));
      return out;
    };
    EXPECT_EQ(run.final_event.text, R"({"algo":")" + c.label + R"(","cancelled":false,"jobId":")" + run.id +
                                        R"(","rows":[)" + r(c.empty_hash, "empty", empty, 0) + "," +
                                        r(c.abc_hash, "abc", abc, 3) + "]}");
  }
}

TEST(HashStart, ProgressBeforeEachOfThreeFiles) {
  TempDir t;
  const std::vector<std::string> paths = {t.write("one", "1"), t.write("two", "22"), t.write("three", "333")};
  const testing::JobRun run = testing::run_job("hash_start", args(paths, "sha1"));
  const std::vector<testing::Event> progress = run.events("hash-progress");
  ASSERT_EQ(progress.size(), 3u);
  const char* names[] = {"one", "two", "three"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i].text, R"({"current":")" + std::string(names[i]) + R"(","done":)" + std::to_string(i + 1) +
                                    R"(,"jobId":")" + run.id + R"(","total":3})");
  }
  // Nothing follows the last file but the done event.
  EXPECT_EQ(run.host->events().back().name, "hash-done");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(HashStart, UnreadablePathsAreRowsAndRepeatsAreRowsToo) {
  TempDir t;
  const std::string a = t.write("a", "abc");
  const std::string dir = t.mkdir("folder");
  const std::string missing = t.str() + "/gone/missing";
  const testing::JobRun run = testing::run_job("hash_start", args({a, missing, dir, a, ""}, "sha256"));
  const json rows = run.final_event.payload.at("rows");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], rows[3]);
  EXPECT_EQ(rows[0].at("hash"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(rows[0].at("size"), 3);
  EXPECT_EQ(rows[1], json({{"err", "无法打开 " + missing + ": No such file or directory (os error 2)"},
                           {"hash", ""},
                           {"name", "missing"},
                           {"path", missing},
                           {"size", 0}}));
  EXPECT_EQ(rows[2].at("err"), "无法打开 " + dir + ": Is a directory (os error 21)");
  EXPECT_EQ(rows[2].at("name"), "folder");
  EXPECT_EQ(rows[4].at("name"), "");
  EXPECT_EQ(rows[4].at("hash"), "");
  EXPECT_EQ(run.final_event.payload.at("cancelled"), false);
}

TEST(HashStart, CancelBeforeTheFirstFileAndDuringTheLast) {
  TempDir t;
  const std::string a = t.write("a", std::string(100000, 'a'));
  const std::string b = t.write("b", "b");

  const testing::JobRun before = testing::run_job_cancelled_first("hash_start", args({a, b}, "md5"));
  EXPECT_EQ(before.final_event.text, R"({"algo":"MD5","cancelled":true,"jobId":")" + before.id + R"(","rows":[]})");
  EXPECT_TRUE(before.events("hash-progress").empty());

  // The cancel comes with the file's progress event, while it is read: the
  // file still gets its row, and no later file is read.
  for (const std::vector<std::string>& paths : {std::vector{a}, std::vector{a, b}}) {
    const testing::JobRun during = testing::run_job("hash_start", args(paths, "md5"),
                                                    std::make_shared<testing::CancellingHost>("", "hash_cancel"));
    EXPECT_EQ(during.final_event.payload.at("cancelled"), true);
    ASSERT_EQ(during.final_event.payload.at("rows").size(), 1u);
    EXPECT_EQ(during.final_event.payload.at("rows")[0].at("path"), a);
    EXPECT_EQ(during.final_event.payload.at("rows")[0].at("size"), 100000);
  }
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

// A fault inside the job (memory run out while a file is read) is no
// empty success: the rows made before it stay, and every file not done
// gets a row with the task-failure text, named as any row is.
TEST(HashStart, AFaultLeavesTheRowsMadeAndFailsEveryFileNotDone) {
  TempDir t;
  std::vector<std::string> paths;
  for (const std::string name : {"one", "two", "three", "bad\xff", "five"}) paths.push_back(t.write(name, name));
  for (const size_t fault_at : {size_t{0}, size_t{2}}) {
    auto host = std::make_shared<testing::RecordingHost>();
    // The file's read fails only once its report is out, so the rows
    // before it are made whatever the order the workers read in.
    platform::inject_read_hook(paths[fault_at], [host, fault_at] {
      for (int i = 0; i < 10000; ++i) {
        for (const testing::Event& e : host->events()) {
          if (e.name == "hash-progress" && e.payload.at("done") == fault_at + 1) throw std::bad_alloc();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      throw std::bad_alloc();
    });
    const testing::JobRun run = testing::run_job("hash_start", args(paths, "md5"), host);
    platform::clear_faults();
    EXPECT_EQ(run.final_event.name, "hash-done");
    EXPECT_EQ(run.final_event.payload.at("cancelled"), false);
    const json rows = run.final_event.payload.at("rows");
    ASSERT_EQ(rows.size(), paths.size()) << fault_at;
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string err = rows[i].at("err");
      EXPECT_EQ(rows[i].at("path"), i == 3 ? t.str() + "/bad\ufffd" : paths[i]) << i;
      EXPECT_EQ(rows[i].at("name"), i == 3 ? "bad\ufffd" : std::filesystem::path(paths[i]).filename().string());
      if (i < fault_at) {
        EXPECT_EQ(err, "") << i;
        EXPECT_EQ(rows[i].at("hash").get<std::string>().size(), 32u);
        continue;
      }
      EXPECT_TRUE(err.starts_with("任务失败: task ") && err.ends_with(R"( panicked with message "std::bad_alloc")"))
          << fault_at << " " << i << ": " << err;
      EXPECT_EQ(rows[i].at("hash"), "");
      EXPECT_EQ(rows[i].at("size"), 0);
    }
  }
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
