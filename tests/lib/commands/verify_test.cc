// verify_checksums_start as the page calls it: the list check, the rows
// and count of "verify-done", "verify-failed", cancels, and lists written
// the way the checksum view writes them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lib/jobs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& list) { return {{"checksumsPath", list}}; }

// The checksum list the view saves from a job's rows: digest, two blanks
// and the name of every row without an error, each line ended; a name
// holding "\" or a line break in the escaped form.
std::string view_list(const json& rows) {
  std::string out;
  for (const json& r : rows) {
    if (r.at("err") != "") continue;
    const std::string name = r.at("name");
    std::string escaped;
    for (char c : name) escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    out += (escaped == name ? "" : "\\") + r.at("hash").get<std::string>() + "  " + escaped + "\n";
  }
  return out;
}

// Standard output of a shell command run in `dir`.
std::string run_in(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

TEST(VerifyChecksumsStart, RefusesAnythingButAFileWithoutTakingAJob) {
  TempDir t;
  const std::string dir = t.mkdir("folder");
  const std::string fifo = t.str() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(dir, t.str() + "/to-folder");
  for (const std::string& list : {dir, t.str() + "/missing", fifo, t.str() + "/to-folder", std::string()}) {
    const size_t jobs_before = running_job_count();
    const testing::Reply reply = call("verify_checksums_start", args(list));
    EXPECT_FALSE(reply.ok) << list;
    EXPECT_EQ(reply.text, "不是文件: " + list);
    EXPECT_EQ(running_job_count(), jobs_before);
  }
  // The next job's id follows the last one taken: the refusals took none.
  const std::string sums = t.write("SUMS", "# nothing\n");
  const int first = std::stoi(testing::run_job("verify_checksums_start", args(sums)).id.substr(1));
  for (const std::string& list : {dir, fifo}) call("verify_checksums_start", args(list));
  EXPECT_EQ(testing::run_job("verify_checksums_start", args(sums)).id, "j" + std::to_string(first + 1));
}

TEST(VerifyChecksumsStart, ListsTheViewSavedVerifyUnderEveryAlgorithm) {
  TempDir t;
  const std::vector<std::string> files = {t.write("a.txt", "alpha"), t.write("b c.txt", std::string(300000, 'b')),
                                          t.write("empty", "")};
  for (const char* algo : {"md5", "sha1", "sha256", "blake3"}) {
    SCOPED_TRACE(algo);
    const testing::JobRun hashed = testing::run_job("hash_start", {{"paths", files}, {"algo", algo}});
    const json rows = hashed.final_event.payload.at("rows");
    const std::string list = t.write(std::string(algo) + "SUMS.txt", view_list(rows));
    // A link to the list stands for it.
    fs::create_symlink(list, list + ".link");
    const testing::JobRun run = testing::run_job("verify_checksums_start", args(list + ".link"));
    ASSERT_EQ(run.final_event.name, "verify-done") << run.final_event.text;
    EXPECT_EQ(run.final_event.payload.at("ok"), 3);
    EXPECT_EQ(run.final_event.payload.at("cancelled"), false);
    const json verified = run.final_event.payload.at("rows");
    ASSERT_EQ(verified.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(verified[i].at("actual"), rows[i].at("hash"));
      EXPECT_EQ(verified[i].at("path"), files[i]);
      EXPECT_EQ(verified[i].at("ok"), true);
    }
    EXPECT_EQ(run.events("verify-progress").size(), 3u);
  }
}

// Names holding "\", LF or CR: the list the view saves from their rows
// and the list sha256sum writes for them both verify, each row naming its
// file's exact path; so does a list made on Windows, whose "\" separates
// folders where no file has the name.
TEST(VerifyChecksumsStart, NamesWithBackslashesAndLineBreaksRoundTrip) {
  TempDir t;
  const std::vector<std::string> names = {"a\\b", "line\nbreak", "cr\rname", "end\n", "\\\\x\\", "plain"};
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(t.write(name, name + " body"));
  const testing::JobRun hashed = testing::run_job("hash_start", {{"paths", files}, {"algo", "sha256"}});
  const std::string from_sha256sum = run_in(t.str(), "sha256sum -- *");
  t.write("sub/x", "x");
  const std::string windows = run_in(t.str(), "sha256sum sub/x | tr / '\\\\'");
  ASSERT_EQ(windows.substr(64), "  sub\\x\n");
  const struct {
    std::string label;
    std::string list;
    std::vector<std::string> files;
  } cases[] = {
      {"the view's list", view_list(hashed.final_event.payload.at("rows")), files},
      {"sha256sum's list", from_sha256sum, files},
      {"a list made on Windows", windows, {t.str() + "/sub/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.list.find('\\'), std::string::npos) << c.list;
    const testing::JobRun run = testing::run_job("verify_checksums_start", args(t.write(c.label + ".sums", c.list)));
    ASSERT_EQ(run.final_event.name, "verify-done") << run.final_event.text;
    EXPECT_EQ(run.final_event.payload.at("ok"), c.files.size()) << run.final_event.text;
    const json rows = run.final_event.payload.at("rows");
    ASSERT_EQ(rows.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      // sha256sum lists the files in the shell's order.
      if (c.label != "sha256sum's list") {
        EXPECT_EQ(rows[i].at("path"), c.files[i]);
      }
      EXPECT_EQ(rows[i].at("name"), fs::path(rows[i].at("path").get<std::string>()).filename().string());
    }
  }
}

TEST(VerifyChecksumsStart, RowsAndProgressInWireForm) {
  TempDir t;
  t.write("abc", "abc");
  const std::string sums = t.write("SUMS", "900150983CD24FB0D6963F7D28E17F72 *abc\n0123456789  gone\n");
  const testing::JobRun run = testing::run_job("verify_checksums_start", args(sums));
  const std::string dir = t.str();
  EXPECT_EQ(
      run.final_event.text,
      R"({"cancelled":false,"jobId":")" + run.id + R"(","ok":1,"rows":[)" +
          R"({"actual":"900150983cd24fb0d6963f7d28e17f72","err":"","expected":"900150983CD24FB0D6963F7D28E17F72","name":"abc","ok":true,"path":")" +
          dir + R"(/abc"},)" +
          R"({"actual":"","err":"无法识别哈希算法（长度非 32/40/64/96）","expected":"0123456789","name":"gone","ok":false,"path":")" +
          dir + R"(/gone"}]})");
  const std::vector<testing::Event> progress = run.events("verify-progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].text, R"({"current":"gone","done":2,"jobId":")" + run.id + R"(","total":2})");
}

TEST(VerifyChecksumsStart, FailuresOfTheWholeListAndCancels) {
  TempDir t;
  const std::string comments = t.write("comments", "# a\n\n");
  const testing::JobRun failed = testing::run_job("verify_checksums_start", args(comments));
  EXPECT_EQ(failed.final_event.name, "verify-failed");
  EXPECT_EQ(failed.final_event.text, R"({"error":"清单中没有有效条目","jobId":")" + failed.id + R"("})");

  // A failure whose text holds the cancel text, here from its folder's
  // name, is still a failure.
  const std::string garbled = t.write("已取消/SUMS", "\xff\n");
  const testing::JobRun named = testing::run_job("verify_checksums_start", args(garbled));
  EXPECT_EQ(named.final_event.name, "verify-failed");
  EXPECT_EQ(named.final_event.payload.at("error"), "无法读取清单 " + garbled + ": stream did not contain valid UTF-8");

  t.write("abc", "abc");
  const std::string sums = t.write("SUMS", "900150983cd24fb0d6963f7d28e17f72  abc\n");
  const testing::JobRun before = testing::run_job_cancelled_first("verify_checksums_start", args(sums));
  EXPECT_EQ(before.final_event.text, R"({"cancelled":true,"jobId":")" + before.id + R"(","ok":0,"rows":[]})");
  EXPECT_TRUE(before.events("verify-progress").empty());

  // Any cancel command cancels it; one during the last entry is too late.
  const testing::JobRun last = testing::run_job("verify_checksums_start", args(sums),
                                                std::make_shared<testing::CancellingHost>("", "dup_cancel"));
  EXPECT_EQ(last.final_event.payload.at("ok"), 1);
  EXPECT_EQ(last.final_event.payload.at("cancelled"), false);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
