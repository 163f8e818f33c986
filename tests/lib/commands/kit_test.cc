// What the tools' commands and jobs share: the folder check as the jobs
// meet it (a folder that passed its start command's check and is gone, or
// is a file, by the time the job runs), and a fault on a thread of their
// walk, which ends the command or job and not the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(FolderJobs, AFolderGoneOrReplacedBeforeTheJobRunsFailsWithTheStartsOwnText) {
  struct Case {
    std::string command;
    std::string prefix;   // of the job's events
    std::string refusal;  // before the folder's text
    // The arguments around the chosen folder; `other` is a folder that stays.
    std::function<json(const std::string& chosen, const std::string& other)> args_for;
  };
  const Case cases[] = {
      {"dup_start", "dup", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d}, {"minSizeMb", 0}, {"skipHidden", false}};
       }},
      {"search_start", "search", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d},
                     {"namePattern", "x"},
                     {"nameIsRegex", false},
                     {"contentPattern", ""},
                     {"contentIsRegex", false},
                     {"skipHidden", false}};
       }},
      {"similar_start", "similar", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d}, {"threshold", 10}, {"skipHidden", false}};
       }},
      {"junk_start", "junk", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d}, {"groups", {"temp"}}, {"minAgeDays", 0}, {"skipHidden", false}};
       }},
      {"disk_start", "disk", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d}, {"skipHidden", false}};
       }},
      {"empty_start", "empty", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d}, {"skipHidden", false}};
       }},
      {"hygiene_start", "hygiene", "不是目录: ",
       [](const std::string& d, const std::string&) {
         return json{{"dir", d}, {"skipHidden", false}};
       }},
      {"diff_start", "diff", "左侧不是目录: ",
       [](const std::string& d, const std::string& other) {
         return json{{"left", d}, {"right", other}, {"compareContent", false}};
       }},
      {"diff_start", "diff", "右侧不是目录: ",
       [](const std::string& d, const std::string& other) {
         return json{{"left", other}, {"right", d}, {"compareContent", false}};
       }},
  };
  for (const Case& c : cases) {
    for (const bool becomes_file : {false, true}) {
      SCOPED_TRACE(c.refusal + c.command + (becomes_file ? " (a file now)" : " (gone)"));
      TempDir t;
      const std::string chosen = t.mkdir("chosen");
      const testing::JobRun s =
          testing::run_job_answered(c.command, c.args_for(chosen, t.str()), [&](const std::string&) {
            fs::remove_all(chosen);
            if (becomes_file) t.write("chosen", "x");
          });
      ASSERT_TRUE(s.answer.ok) << s.answer.text;
      EXPECT_EQ(s.final_event.name, c.prefix + "-failed");
      EXPECT_EQ(s.final_event.text, R"({"error":")" + c.refusal + chosen + R"(","jobId":")" + s.id + R"("})");
    }
  }
  testing::wait_until_no_jobs();
}

// Out of memory on a walker's worker (injected on many folders, so the
// workers and not only the caller meet it) is the command's or job's own
// failure, with the pool's description of the fault; the same call
// afterwards answers as usual.
TEST(WalkingCommands, AWorkersOutOfMemoryEndsTheCommandAndTheProgramGoesOn) {
  TempDir t;
  for (int i = 0; i < 48; ++i) t.write(fmt::format("d{:02}/e/f.txt", i), "same");
  const auto arm = [&] {
    for (int i = 0; i < 48; ++i) platform::inject_out_of_memory(fmt::format("{}/d{:02}/e", t.str(), i));
  };
  const auto expect_oom = [](const std::string& text) {
    EXPECT_TRUE(text.starts_with("任务失败: task ")) << text;
    EXPECT_TRUE(text.ends_with(R"(panicked with message "std::bad_alloc")")) << text;
  };

  arm();
  const testing::Reply listed = testing::call("list_files_recursive", {{"dir", t.str()}, {"skipHidden", false}});
  platform::clear_faults();
  EXPECT_FALSE(listed.ok);
  expect_oom(listed.text);
  const testing::Reply again = testing::call("list_files_recursive", {{"dir", t.str()}, {"skipHidden", false}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value()["files"].size(), 48u);

  const std::pair<std::string, json> jobs[] = {
      {"disk", {{"dir", t.str()}, {"skipHidden", false}}},
      {"dup", {{"dir", t.str()}, {"minSizeMb", 0}, {"skipHidden", false}}},
  };
  for (const auto& [prefix, args] : jobs) {
    SCOPED_TRACE(prefix);
    arm();
    const testing::JobRun failed = testing::run_started_job(prefix + "_start", args);
    platform::clear_faults();
    EXPECT_EQ(failed.final_event.name, prefix + "-failed");
    expect_oom(failed.final_event.payload.value("error", ""));
    const testing::JobRun done = testing::run_started_job(prefix + "_start", args);
    EXPECT_EQ(done.final_event.name, prefix + "-done");
  }
  testing::wait_until_no_jobs();
}

}  // namespace
}  // namespace ordalis
