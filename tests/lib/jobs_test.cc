// ctest-labels: tsan
// Job ids, the registry, the cancel commands and the one job runner.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "lib/jobs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::call_in;
using testing::RecordingHost;

// A start command of our own whose operation does what "how" says.
Answer test_start(CommandContext& ctx) {
  const std::string how = ctx.args.text("how");
  if (how == "refuse") return fail("不是目录: nope");
  const JobKind& kind = ctx.args.flag("hashKind") ? kHashJob : kDupJob;
  return start_job(ctx, kind, [how](const CancelFlag& flag, const ProgressCallback& progress) -> Result<json> {
    if (how == "throw") throw std::runtime_error("boom");
    if (how == "fail") return fail("读取失败: x");
    if (how == "cancel") return fail_cancelled();
    if (how == "cancel-text") return fail("扫描已取消了");
    for (uint64_t i = 1; i <= 3; ++i)
      progress({.done = i, .total = 3, .current = fmt::format("f{}", i), .phase = "full"});
    if (how == "wait-cancel") {
      while (!flag.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return fail_cancelled();
    }
    return json{{"groups", json::array({1})}};
  });
}

constexpr ArgRule kTestArgs[] = {{"how", ArgKind::kText}, {"hashKind", ArgKind::kBool}};
const CommandEntry kTable[] = {
    {"test_start", CommandKind::kDirect, kTestArgs, test_start},
};

struct Started {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  testing::Reply reply;
  std::string id() const { return reply.value().at("jobId"); }
  testing::Event final_event() const { return host->wait_final(id()); }
};

Started start(const std::string& how, bool hash_kind = false) {
  Started s;
  s.reply = call_in(kTable, "test_start", {{"how", how}, {"hashKind", hash_kind}}, s.host);
  return s;
}

uint64_t number(const std::string& id) { return std::stoull(id.substr(1)); }

void wait_until_no_jobs() {
  for (int i = 0; i < 5000 && running_job_count() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Jobs, IdsComeFromOneCounterAndRefusedStartsTakeNone) {
  const Started a = start("ok");
  EXPECT_EQ(call_in(kTable, "test_start", {{"how", "refuse"}, {"hashKind", false}}).text, "不是目录: nope");
  EXPECT_FALSE(call_in(kTable, "test_start", {{"how", 1}}).ok);
  const Started b = start("ok");
  ASSERT_TRUE(a.id().starts_with("j"));
  EXPECT_EQ(number(b.id()), number(a.id()) + 1);
  a.final_event();
  b.final_event();
}

TEST(Jobs, RunnerSendsProgressThenOneFinalEvent) {
  const Started s = start("ok");
  const auto final_event = s.final_event();
  EXPECT_EQ(final_event.name, "dup-done");
  EXPECT_EQ(final_event.text, R"({"cancelled":false,"groups":[1],"jobId":")" + s.id() + R"("})");
  const auto events = s.host->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "dup-progress");
  EXPECT_EQ(events[0].text, R"({"current":"f1","done":1,"jobId":")" + s.id() + R"(","phase":"full","total":3})");
  wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(Jobs, OutcomesBecomeTheRightFinalEvent) {
  const struct {
    std::string how;
    bool hash_kind;
    std::string event;
    json fields;  // the final payload without jobId
  } cases[] = {
      {"fail", false, "dup-failed", {{"error", "读取失败: x"}}},
      {"cancel", false, "dup-done", {{"cancelled", true}, {"groups", json::array()}}},
      // The cancel text inside a failure's text does not make it a cancel.
      {"cancel-text", false, "dup-failed", {{"error", "扫描已取消了"}}},
      {"cancel", true, "hash-done", {{"cancelled", true}, {"rows", json::array()}, {"algo", ""}}},
      // A kind without a failed event still ends with its done event.
      {"fail", true, "hash-done", {{"cancelled", false}, {"rows", json::array()}, {"algo", ""}}},
      {"throw", true, "hash-done", {{"cancelled", false}, {"rows", json::array()}, {"algo", ""}}},
  };
  for (const auto& c : cases) {
    const Started s = start(c.how, c.hash_kind);
    auto final_event = s.final_event();
    EXPECT_EQ(final_event.name, c.event) << c.how;
    final_event.payload.erase("jobId");
    EXPECT_EQ(final_event.payload, c.fields) << c.how;
  }
  const Started thrown = start("throw");
  const auto failed = thrown.final_event();
  EXPECT_EQ(failed.name, "dup-failed");
  const std::string error = failed.payload.at("error");
  EXPECT_TRUE(error.starts_with("任务失败: task ") && error.ends_with(R"( panicked with message "boom")")) << error;
  wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(Jobs, AnyCancelCommandCancelsAnyJob) {
  const Started s = start("wait-cancel");
  EXPECT_EQ(call("hash_cancel", {{"jobId", s.id()}}).text, R"({"ok":true})");
  const auto final_event = s.final_event();
  EXPECT_EQ(final_event.name, "dup-done");
  EXPECT_EQ(final_event.payload.at("cancelled"), true);
  EXPECT_EQ(final_event.payload.at("groups"), json::array());
  wait_until_no_jobs();
  // Finished, unknown and repeated ids: the same answer, nothing else.
  for (const std::string& id : {s.id(), std::string("j999999999"), std::string(""), std::string("J0")}) {
    EXPECT_EQ(call("dup_cancel", {{"jobId", id}}).text, R"({"ok":true})");
  }
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(Jobs, AnswerComesBeforeAnyEvent) {
  // The job may not send anything before its start has been answered, even
  // when the operation ends at once.
  for (int i = 0; i < 20; ++i) {
    auto host = std::make_shared<RecordingHost>();
    std::promise<size_t> events_at_answer;
    std::string id;
    ASSERT_TRUE(dispatch_command({"test_start", json{{"how", "fail"}, {"hashKind", false}},
                                  [&](bool, std::string text) {
                                    events_at_answer.set_value(host->events().size());
                                    id = json::parse(text).at("jobId");
                                  },
                                  host},
                                 kTable));
    EXPECT_EQ(events_at_answer.get_future().get(), 0u);
    host->wait_final(id);
  }
}

TEST(Jobs, SendFailuresAreIgnored) {
  Started s;
  s.host->fail_sends = true;
  s.reply = call_in(kTable, "test_start", {{"how", "ok"}, {"hashKind", false}}, s.host);
  EXPECT_EQ(s.final_event().name, "dup-done");
  EXPECT_EQ(s.host->events().size(), 4u);
  wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(Jobs, ManyJobsStartedAndCancelledAtOnce) {
  std::vector<std::thread> threads;
  std::mutex m;
  std::vector<Started> all;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        Started s = start((i + t) % 2 ? "wait-cancel" : "ok");
        call("similar_cancel", {{"jobId", s.id()}});
        std::lock_guard lock(m);
        all.push_back(std::move(s));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const Started& s : all) {
    EXPECT_EQ(s.final_event().name, "dup-done");
    EXPECT_TRUE(ids.insert(s.id()).second);
  }
  wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

// A host that ends (a quit, SIGTERM) cancels every job at once and waits
// for them to leave, but not for ever. (It abandons file copies too, for
// good: no test here copies.)
TEST(Jobs, CancellingAllEndsEveryJobAndTheWaitIsBounded) {
  std::vector<Started> all;
  for (int i = 0; i < 3; ++i) all.push_back(start("wait-cancel"));
  EXPECT_FALSE(wait_for_no_jobs(std::chrono::milliseconds(20)));
  cancel_all_jobs();
  EXPECT_TRUE(wait_for_no_jobs(kJobsEndBound));
  EXPECT_EQ(running_job_count(), 0u);
  for (const Started& s : all) EXPECT_EQ(s.final_event().payload.at("cancelled"), true);
}

TEST(Jobs, OnlyACancelIsCancelledNeverItsText) {
  EXPECT_TRUE(is_cancelled(fail_cancelled().error()));
  EXPECT_EQ(fail_cancelled().error(), "已取消");
  for (const char* text : {"已取消", "扫描已取消了", ""}) EXPECT_FALSE(is_cancelled(fail(text).error())) << text;
  // Handed on through another Result, a cancel stays one.
  const auto pass_on = [](Result<int> r) -> Result<std::string> { return fail(std::move(r.error())); };
  EXPECT_TRUE(is_cancelled(pass_on(fail_cancelled()).error()));
}

}  // namespace
}  // namespace ordalis

namespace ordalis {
namespace {

TEST(JobFields, PayloadTextKeepsKeysSortedAroundTheLargestField) {
  JobFields fields(json{{"algo", "MD5"}, {"zeta", 1}});
  fields.set_text("rows", R"([{"path":"/a/b","size":12345678}])");
  fields.set_text("cancelled", "true");  // a kind that says so itself keeps its word
  EXPECT_EQ(std::move(fields).payload_text("j7", false),
            R"({"algo":"MD5","cancelled":true,"jobId":"j7","rows":[{"path":"/a/b","size":12345678}],"zeta":1})");
  EXPECT_EQ(JobFields().payload_text("j8", true), R"({"cancelled":true,"jobId":"j8"})");
}

// A big field's text written with room_for's spare capacity becomes the
// payload in place: the very buffer, never a copy of it.
TEST(JobFields, TheRoomForAFieldLetsThePayloadBeMadeInPlace) {
  struct Case {
    json small;  // the fields set before the big one
    std::string key;
    bool cancelled;
  };
  const Case cases[] = {
      {json::object(), "groups", false},
      {{{"algo", "BLAKE3"}, {"cancelled", true}}, "rows", true},
      {{{"ok", UINT64_MAX}}, "rows", false},
      {{{"truncated", false}}, "hits", true},
      {{{"a", "before every key"}, {"zz", "after every key"}}, "m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small.dump() + " " + c.key);
    JobFields fields(c.small);
    const std::string text = fmt::format("[\"{}\"]", std::string(1000, 'x'));
    std::string big;
    big.reserve(text.size() + fields.room_for(c.key));
    big.assign(text);
    const char* buffer = big.data();
    fields.set_text(c.key, std::move(big));
    const std::string payload = std::move(fields).payload_text(fmt::format("j{}", UINT64_MAX), c.cancelled);
    EXPECT_EQ(payload.data(), buffer);
    EXPECT_TRUE(json::parse(payload).contains(c.key));
  }
}

}  // namespace
}  // namespace ordalis
