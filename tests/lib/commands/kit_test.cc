// The command kit's folder check as the tools' jobs meet it: a folder that
// passed its start command's check and is gone, or is a file, by the time
// the job runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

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
         return json{{"dir", d},           {"namePattern", "x"},     {"nameIsRegex", false},
                     {"contentPattern", ""}, {"contentIsRegex", false}, {"skipHidden", false}};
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
       [](const std::string& d, const std::string&) { return json{{"dir", d}, {"skipHidden", false}}; }},
      {"empty_start", "empty", "不是目录: ",
       [](const std::string& d, const std::string&) { return json{{"dir", d}, {"skipHidden", false}}; }},
      {"hygiene_start", "hygiene", "不是目录: ",
       [](const std::string& d, const std::string&) { return json{{"dir", d}, {"skipHidden", false}}; }},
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
      const testing::JobRun s = testing::run_job_answered(c.command, c.args_for(chosen, t.str()), [&](const std::string&) {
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

}  // namespace
}  // namespace ordalis
