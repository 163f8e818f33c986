// search_start as the page calls it: the folder check, pattern faults as
// the job's failed event, the events' wire form, cancels.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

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

json args(const std::string& dir, const std::string& name, bool name_regex, const std::string& content,
          bool content_regex, bool skip_hidden = false) {
  return {{"dir", dir},
          {"namePattern", name},
          {"nameIsRegex", name_regex},
          {"contentPattern", content},
          {"contentIsRegex", content_regex},
          {"skipHidden", skip_hidden}};
}

TEST(SearchStart, RefusesWhatIsNotAFolderWithTheTextAsSent) {
  TempDir t;
  const std::string file = t.write("file", "x");
  fs::create_symlink(file, t.str() + "/link-to-file");
  const std::string cases[] = {file, t.str() + "/missing", "", t.str() + "/link-to-file",
                               t.str() + std::string("/a\0b", 4)};
  for (const std::string& dir : cases) {
    // The patterns are not looked at here: both empty makes no difference.
    testing::expect_start_refused("search_start", args(dir, "", false, "", false), "不是目录: " + dir);
  }
}

// What RE2 itself says of a pattern, in its release's own words.
std::string engines_refusal(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return re2::RE2(pattern, options).error();
}

TEST(SearchStart, PatternFaultsEndTheJobWithItsFailedEvent) {
  TempDir t;
  t.write("a.txt", "a");
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {args(t.str(), "", true, "", true), "名称与内容模式至少填一项"},
      {args(t.str(), "(", true, "[", true), "名称正则无效: missing ): ("},
      {args(t.str(), "a", false, "(?<=a)", true), "内容正则无效: " + engines_refusal("(?<=a)")},
  };
  for (const auto& c : cases) {
    const testing::JobRun run = testing::run_job("search_start", c.args);
    ASSERT_TRUE(run.answer.ok) << run.answer.text;
    EXPECT_EQ(run.final_event.name, "search-failed");
    EXPECT_EQ(run.final_event.text, json({{"error", c.error}, {"jobId", run.id}}).dump());
    EXPECT_TRUE(run.events("search-progress").empty());
  }
}

TEST(SearchStart, DoneEventCarriesTheHitsInWireForm) {
  TempDir t;
  const std::string text = "first\n\n  the word  \n";
  const std::string file = t.write("sub/Notes \"1\".txt", text);
  fs::last_write_time(file,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
  t.write("other.txt", "nothing");
  const std::string hit_path = json(file).dump();

  const testing::JobRun content = testing::run_job("search_start", args(t.str(), "", false, "WORD", false));
  EXPECT_EQ(content.final_event.text,
            fmt::format(R"({{"cancelled":false,"hits":[{{"matchLine":[3,"the word"],"modified":1700000000,)"
                        R"("name":"Notes \"1\".txt","path":{},"size":{}}}],"jobId":"{}","truncated":false}})",
                        hit_path, text.size(), content.id));

  const testing::JobRun name = testing::run_job("search_start", args(t.str(), "^notes", false, "", true));
  ASSERT_EQ(name.final_event.name, "search-done");
  EXPECT_TRUE(name.final_event.payload.at("hits").empty());
  const testing::JobRun regex = testing::run_job("search_start", args(t.str(), "^Notes", true, "", true));
  EXPECT_EQ(regex.final_event.text,
            fmt::format(R"({{"cancelled":false,"hits":[{{"matchLine":null,"modified":1700000000,)"
                        R"("name":"Notes \"1\".txt","path":{},"size":{}}}],"jobId":"{}","truncated":false}})",
                        hit_path, text.size(), regex.id));
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(SearchStart, ProgressEveryFileStepAndCancel) {
  TempDir t;
  // More files than a content search reads ahead of its progress, so the
  // cancel finds the walk still going.
  for (int i = 0; i < 1500; ++i) t.write(fmt::format("d{}/f{}", i % 3, i), "x");
  const testing::JobRun run = testing::run_job("search_start", args(t.str(), "f", false, "", false));
  const auto progress = run.events("search-progress");
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[0].payload.at("done"), 256);
  EXPECT_EQ(progress[1].text, fmt::format(R"({{"current":"{}","done":512,"jobId":"{}"}})",
                                          progress[1].payload.at("current").get<std::string>(), run.id));

  for (const bool content : {false, true}) {
    auto host = std::make_shared<testing::CancellingHost>("", "search_cancel");
    const testing::JobRun cancelled =
        testing::run_job("search_start", args(t.str(), "f", false, content ? "x" : "", false), host);
    EXPECT_EQ(cancelled.final_event.text,
              fmt::format(R"({{"cancelled":true,"hits":[],"jobId":"{}","truncated":false}})", cancelled.id));
  }
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
