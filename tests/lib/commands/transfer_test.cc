// transfer_plan and transfer_start as the page calls them: refusals in
// their order, the plan's wire form, the job's events and its cancel.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <new>
#include <thread>

#include "lib/jobs.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::CancellingHost;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json plan_args(const json& paths, const std::string& target, const std::string& policy) {
  return {{"paths", paths}, {"targetDir", target}, {"policy", policy}};
}

TEST(TransferPlanCommand, RefusalsInTheirOrder) {
  TempDir t;
  const std::string file = t.write("file", "x");
  struct Case {
    std::string target;
    std::string policy;
    std::string refusal;
  } cases[] = {
      // The policy is looked at before the folder.
      {t.str() + "/missing", "Skip", "policy 仅支持 skip / rename"},
      {t.str(), "", "policy 仅支持 skip / rename"},
      {file, "rename", "目标不是目录: " + file},
      {t.str() + "/missing", "skip", "目标不是目录: " + t.str() + "/missing"},
  };
  for (const Case& c : cases) {
    const testing::Reply reply = call("transfer_plan", plan_args(json::array({file}), c.target, c.policy));
    EXPECT_FALSE(reply.ok) << c.target;
    EXPECT_EQ(reply.text, c.refusal);
  }
}

TEST(TransferPlanCommand, AnswersTheItemsInWireForm) {
  TempDir t;
  const std::string target = t.mkdir("target");
  const std::string a = t.write("src/a.txt", "a");
  const std::string b = t.write("src/b.txt", "b");
  t.write("target/b.txt", "old");
  const testing::Reply reply = call("transfer_plan", plan_args(json::array({a, b}), target, "rename"));
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"([{"from":")" + a + R"(","ok":true,"reason":"","to":")" + target + R"(/a.txt"},{"from":")" +
                            b + R"(","ok":true,"reason":"同名已自动改名","to":")" + target + R"(/b (1).txt"}])");
  EXPECT_EQ(call("transfer_plan", plan_args(json::array(), target, "skip")).text, "[]");
}

TEST(TransferStartCommand, UnreadableItemsStartNoJob) {
  const struct {
    json items;
    std::string refusal;
  } cases[] = {
      {json::array({5}), "invalid type: integer `5`, expected struct TransferPlanItem"},
      {json::array({json::array({"a", "b", true})}),
       "invalid length 3, expected struct TransferPlanItem with 4 elements"},
      {json::array({{{"from", "a"}, {"to", "b"}, {"ok", true}, {"reason", ""}}, {{"from", "a"}, {"ok", nullptr}}}),
       "invalid type: null, expected a boolean"},
      {json::array({{{"from", "a"}, {"to", "b"}, {"ok", true}}}), "missing field `reason`"},
  };
  for (const auto& c : cases) {
    testing::expect_start_refused("transfer_start", {{"items", c.items}, {"isMove", false}}, c.refusal);
  }
}

TEST(TransferStartCommand, EmptyListEndsAtOnce) {
  const testing::JobRun run = testing::run_job("transfer_start", {{"items", json::array()}, {"isMove", true}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  EXPECT_EQ(run.final_event.name, "transfer-done");
  EXPECT_EQ(run.final_event.text,
            R"({"cancelled":false,"jobId":")" + run.id + R"(","results":[],"summary":{"done":0,"total":0}})");
  EXPECT_TRUE(run.events("transfer-progress").empty());
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(TransferStartCommand, MovesTheOkItemsWithProgressAfterEach) {
  TempDir t;
  const std::string target = t.mkdir("target");
  const std::string a = t.write("src/a", "a");
  const std::string gone = t.str() + "/src/gone";
  // An array item in field order, an object item with a key that is no
  // field, and an item that is not ok.
  const json items = json::array({json::array({a, target + "/a", true, ""}),
                                  {{"from", gone}, {"to", target + "/gone"}, {"ok", true}, {"reason", ""}, {"size", 1}},
                                  {{"from", a}, {"to", a}, {"ok", false}, {"reason", "已在目标位置"}}});
  const testing::JobRun run = testing::run_job("transfer_start", {{"items", items}, {"isMove", true}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  EXPECT_EQ(run.final_event.text, R"({"cancelled":false,"jobId":")" + run.id + R"(","results":[{"from":")" + a +
                                      R"(","ok":true,"reason":"","to":")" + target + R"(/a"},{"from":")" + gone +
                                      R"(","ok":false,"reason":"源文件不存在","to":")" + target +
                                      R"(/gone"}],"summary":{"done":1,"total":2}})");
  const auto progress = run.events("transfer-progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].text, R"({"done":1,"jobId":")" + run.id + R"(","total":2})");
  EXPECT_EQ(progress[1].text, R"({"done":2,"jobId":")" + run.id + R"(","total":2})");
  EXPECT_TRUE(fs::exists(target + "/a"));
  EXPECT_FALSE(fs::exists(a));
}

// A fault inside the job (memory run out in the middle of a copy) is no
// empty success: the items carried out keep their results, every other
// item gets the task-failure text, and nothing of the copy it was at is
// left on any road a new file takes.
TEST(TransferStartCommand, AFaultKeepsTheResultsMadeAndFailsEveryItemNotDone) {
  for (const testing::NewFileRoad road : {testing::NewFileRoad::kUnnamed, testing::NewFileRoad::kHidden}) {
    TempDir t;
    const std::string target = t.mkdir("target");
    const std::string a = t.write("src/a", "a");
    const std::string b = t.write("src/b", "b");
    // The second copy's source is the first one's copy: it waits for that
    // copy to be named, and its read then fails.
    const json items = json::array({{{"from", a}, {"to", target + "/a"}, {"ok", true}, {"reason", ""}},
                                    {{"from", target + "/a"}, {"to", target + "/a2"}, {"ok", true}, {"reason", ""}},
                                    {{"from", b}, {"to", target + "/b"}, {"ok", true}, {"reason", ""}},
                                    {{"from", b}, {"to", b}, {"ok", false}, {"reason", "已在目标位置"}}});
    const testing::ScopedNewFileRoad on(road, target + "/a2");
    platform::inject_read_hook(target + "/a", [] { throw std::bad_alloc(); });
    const testing::JobRun run = testing::run_job("transfer_start", {{"items", items}, {"isMove", false}});
    platform::clear_faults();
    ASSERT_TRUE(run.answer.ok) << run.answer.text;
    EXPECT_EQ(run.final_event.name, "transfer-done");
    const json& payload = run.final_event.payload;
    EXPECT_EQ(payload.at("cancelled"), false);
    EXPECT_EQ(payload.at("summary"), json({{"done", 1}, {"total", 3}}));
    const json& results = payload.at("results");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], json({{"from", a}, {"to", target + "/a"}, {"ok", true}, {"reason", ""}}));
    for (const size_t i : {1, 2}) {
      const std::string reason = results[i].at("reason");
      EXPECT_TRUE(reason.starts_with("任务失败: task ") &&
                  reason.ends_with(R"( panicked with message "std::bad_alloc")"))
          << testing::road_name(road) << " " << i << ": " << reason;
      EXPECT_EQ(results[i].at("ok"), false);
      EXPECT_EQ(results[i].at("from"), items[i].at("from"));
      EXPECT_EQ(results[i].at("to"), items[i].at("to"));
    }
    EXPECT_EQ(testing::folder_names(target), std::vector<std::string>{"a"}) << testing::road_name(road);
    EXPECT_EQ(testing::file_content(b), "b");
  }
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

// The plan shows "m\xff.txt" with U+FFFD; copies and moves made from it
// keep the name's own bytes, so a second copy finds the first.
TEST(TransferStartCommand, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir t;
  const std::string copies = t.mkdir("copies");
  const std::string moved = t.mkdir("moved");
  const std::string source = t.write("src/m\xff.txt", "m");
  const std::string shown = t.str() + "/src/m\xEF\xBF\xBD.txt";
  const auto transfer = [&](const std::string& target, bool is_move) {
    const testing::Reply plan = call("transfer_plan", plan_args(json::array({shown}), target, "rename"));
    EXPECT_TRUE(plan.ok) << plan.text;
    const testing::JobRun run = testing::run_job("transfer_start", {{"items", plan.value()}, {"isMove", is_move}});
    return run.final_event.payload.at("results").at(0);
  };
  EXPECT_EQ(transfer(copies, false).at("ok"), true);
  const json second = transfer(copies, false);
  EXPECT_EQ(second.at("ok"), true) << second;
  EXPECT_EQ(second.at("to"), copies + "/file (1).txt");
  EXPECT_EQ(transfer(moved, true).at("ok"), true);
  EXPECT_EQ(testing::file_content(copies + "/m\xff.txt"), "m");
  EXPECT_EQ(testing::file_content(copies + "/file (1).txt"), "m");
  EXPECT_EQ(testing::file_content(moved + "/m\xff.txt"), "m");
  EXPECT_FALSE(fs::exists(source));
}

TEST(TransferStartCommand, CancelMarksTheRestAndSaysSo) {
  TempDir t;
  const std::string target = t.mkdir("target");
  json items = json::array();
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    const std::string from = t.write("src/" + name, name);
    items.push_back({{"from", from}, {"to", target + "/" + name}, {"ok", true}, {"reason", ""}});
  }
  // The first progress event brings the page's cancel.
  auto host = std::make_shared<CancellingHost>("", "transfer_cancel");
  const testing::JobRun run = testing::run_job("transfer_start", {{"items", items}, {"isMove", false}}, host);
  const json done = run.final_event.payload;
  EXPECT_EQ(done.at("cancelled"), true);
  EXPECT_EQ(done.at("summary"), json({{"done", 1}, {"total", 5}}));
  ASSERT_EQ(done.at("results").size(), 5u);
  EXPECT_EQ(done.at("results")[0].at("ok"), true);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(done.at("results")[i].at("reason"), "已取消");
  EXPECT_EQ(run.events("transfer-progress").size(), 1u);
  EXPECT_TRUE(fs::exists(target + "/f0"));
  EXPECT_FALSE(fs::exists(target + "/f1"));
}

// What ending the process does to a copy in the middle of its file, as a
// host does it on SIGTERM or a quit: the copy stops, the job ends within
// the bound with the item failed, and nothing is left of the copy. ""
// when all of that held, else what did not.
std::string end_the_process_during_a_copy(testing::NewFileRoad road) {
  TempDir t;
  const std::string source = t.write("source", std::string(100000, 's'));
  const std::string target = t.mkdir("target") + "/copy";
  const testing::ScopedNewFileRoad on(road, target);
  std::promise<void> midway, ended;
  std::shared_future<void> go_on = ended.get_future().share();
  int pieces = 0;
  platform::inject_read_hook(source, [&] {
    if (++pieces != 2) return;
    midway.set_value();
    go_on.wait();
  });
  auto host = std::make_shared<RecordingHost>();
  const json items = json::array({{{"from", source}, {"to", target}, {"ok", true}, {"reason", ""}}});
  const testing::Reply answer = call("transfer_start", {{"items", items}, {"isMove", false}}, host);
  if (!answer.ok) return "not started: " + answer.text;
  if (midway.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "never half way";
  cancel_all_jobs();
  ended.set_value();
  if (!wait_for_no_jobs(kJobsEndBound)) return "the job did not end";
  const json result = host->wait_final(answer.value().at("jobId")).payload.at("results").at(0);
  if (result.at("reason") != "复制失败: Operation canceled (os error 125)") return "result " + result.dump();
  if (!testing::folder_names(t.str() + "/target").empty()) return "something was left in the target folder";
  return "";
}

// Abandoning copies is for good, so each road runs in a process of its own.
TEST(TransferStartCommand, EndingTheProcessStopsACopyMidwayAndLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const testing::NewFileRoad road : {testing::NewFileRoad::kUnnamed, testing::NewFileRoad::kHidden}) {
    EXPECT_EXIT(
        {
          const std::string problem = end_the_process_during_a_copy(road);
          std::fputs(problem.c_str(), stderr);
          std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << testing::road_name(road);
  }
}

}  // namespace
}  // namespace ordalis
