// ctest-labels: tsan
// The command boundary: names, argument decoding and its refusal texts, and
// the awaited-command mechanism.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "lib/blocking_pool.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::call_in;
using testing::call_text;

TEST(Dispatch, NamesMatchExactly) {
  const struct {
    std::string name, refusal;
  } cases[] = {
      {"App_version", "Command App_version not found"},
      {"app_version ", "Command app_version  not found"},
      {"appversion", "Command appversion not found"},
      {"APP_VERSION", "Command APP_VERSION not found"},
      {"", "Command  not found"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.name, json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.refusal);
  }
  EXPECT_EQ(call("app_version", json::object()).text, R"({"version":"1.1.0"})");
}

TEST(Dispatch, TableHoldsEveryCommandOnce) {
  EXPECT_EQ(command_table().size(), 41u);
  std::set<std::string_view> names;
  for (const CommandEntry& entry : command_table()) EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
}

// Each case: command, arguments, and the refusal text, or "" when the
// arguments must be accepted (the command itself then runs).
struct DecodeCase {
  std::string command;
  std::string args;
  std::string refusal;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.command << " " << c.args; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Both forms of a call: a tree, and the page's text read without one.
TEST_P(Decoding, RefusesOrAccepts) {
  const DecodeCase& c = GetParam();
  for (const bool as_text : {false, true}) {
    SCOPED_TRACE(as_text ? "as text" : "as a tree");
    // Moved, not copied: copying a tree is recursive, and some cases nest
    // 100,000 levels deep.
    json tree = json::parse(c.args, nullptr, false);
    // A text that is not JSON reaches the command as no value at all.
    if (tree.is_discarded()) tree = json();
    const auto reply = as_text ? call_text(c.command, c.args) : call(c.command, std::move(tree));
    if (c.refusal.empty()) {
      EXPECT_FALSE(!reply.ok && reply.text.starts_with("invalid args")) << reply.text;
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.text, c.refusal);
    }
  }
}

// `levels` arrays, one inside the other.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

const std::string kNoDir = "invalid args `dir` for command `dup_start`: command dup_start missing required key dir";

INSTANTIATE_TEST_SUITE_P(
    Kinds, Decoding,
    ::testing::Values(
        // text or null, and a required boolean after it
        DecodeCase{"browse_dir", R"({"path":null,"showFiles":true,"skipHidden":false})", ""},
        DecodeCase{"browse_dir", R"({"showFiles":true,"skipHidden":false})", ""},
        DecodeCase{
            "browse_dir", R"({"path":"/"})",
            "invalid args `showFiles` for command `browse_dir`: command browse_dir missing required key showFiles"},
        DecodeCase{"browse_dir", R"({"path":3,"showFiles":true,"skipHidden":false})",
                   "invalid args `path` for command `browse_dir`: invalid type: integer `3`, expected a string"},
        // 64-bit float
        DecodeCase{"dup_start", R"({"dir":"/nope","minSizeMb":0,"skipHidden":false})", ""},
        DecodeCase{"dup_start", R"({"dir":"/nope","minSizeMb":0.5,"skipHidden":false})", ""},
        DecodeCase{"dup_start", R"({"dir":"/nope","minSizeMb":1e3,"skipHidden":false})", ""},
        DecodeCase{"dup_start", R"({"dir":"/nope","minSizeMb":"3","skipHidden":false})",
                   "invalid args `minSizeMb` for command `dup_start`: invalid type: string \"3\", expected f64"},
        // the first faulty key in table order, whatever the others
        DecodeCase{"dup_start", R"({})", kNoDir},
        DecodeCase{"dup_start", R"({"minSizeMb":"x","skipHidden":3})", kNoDir},
        // not an object: no keys at all
        DecodeCase{"dup_start", R"(["/nope",1,true])", kNoDir}, DecodeCase{"dup_start", R"("dir")", kNoDir},
        // keys in other case or snake_case count as absent; unknown keys are ignored
        DecodeCase{
            "dup_start", R"({"dir":"/nope","min_size_mb":1,"MinSizeMb":1,"skipHidden":true})",
            "invalid args `minSizeMb` for command `dup_start`: command dup_start missing required key minSizeMb"},
        DecodeCase{"dup_start", R"({"dir":"/nope","minSizeMb":1,"skipHidden":true,"extra":[1]})", ""},
        // unsigned 32-bit integer
        DecodeCase{"similar_start", R"({"dir":"/nope","threshold":4294967295,"skipHidden":false})", ""},
        DecodeCase{"similar_start", R"({"dir":"/nope","threshold":0,"skipHidden":false})", ""},
        DecodeCase{
            "similar_start", R"({"dir":"/nope","threshold":4294967296,"skipHidden":false})",
            "invalid args `threshold` for command `similar_start`: invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"similar_start", R"({"dir":"/nope","threshold":-1,"skipHidden":false})",
                   "invalid args `threshold` for command `similar_start`: invalid value: integer `-1`, expected u32"},
        DecodeCase{
            "similar_start", R"({"dir":"/nope","threshold":10.0,"skipHidden":false})",
            "invalid args `threshold` for command `similar_start`: invalid type: floating point `10.0`, expected u32"},
        DecodeCase{
            "similar_start", R"({"dir":"/nope","threshold":10.5,"skipHidden":false})",
            "invalid args `threshold` for command `similar_start`: invalid type: floating point `10.5`, expected u32"},
        DecodeCase{"similar_start", R"({"dir":"/nope","threshold":1e3,"skipHidden":false})",
                   "invalid args `threshold` for command `similar_start`: invalid type: floating point `1000.0`, "
                   "expected u32"},
        DecodeCase{"similar_start", R"({"dir":"/nope","threshold":null,"skipHidden":false})",
                   "invalid args `threshold` for command `similar_start`: invalid type: null, expected u32"},
        // unsigned 64-bit integer, and the machine-word name of maxDepth
        DecodeCase{"junk_start",
                   R"({"dir":"/nope","groups":["temp"],"minAgeDays":18446744073709551615,"skipHidden":false})", ""},
        DecodeCase{"junk_start", R"({"dir":"/nope","groups":["temp"],"minAgeDays":-1,"skipHidden":false})",
                   "invalid args `minAgeDays` for command `junk_start`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"junk_start",
                   R"({"dir":"/nope","groups":["temp"],"minAgeDays":18446744073709551616,"skipHidden":false})",
                   "invalid args `minAgeDays` for command `junk_start`: invalid type: floating point "
                   "`18446744073709552000.0`, expected u64"},
        DecodeCase{
            "tree_render",
            R"({"dir":"/nope","format":"tree","maxDepth":2.5,"ignore":[],"dirsOnly":false,"skipHidden":false})",
            "invalid args `maxDepth` for command `tree_render`: invalid type: floating point `2.5`, expected usize"},
        DecodeCase{"tree_render",
                   R"({"dir":"/nope","format":"tree","maxDepth":0,"ignore":[],"dirsOnly":false,"skipHidden":false})",
                   ""},
        // unsigned 64-bit integer or null
        DecodeCase{"read_text_file", R"({"path":"/nope","maxBytes":null})", ""},
        DecodeCase{"read_text_file", R"({"path":"/nope"})", ""},
        DecodeCase{"read_text_file", R"({"path":"/nope","maxBytes":-5})",
                   "invalid args `maxBytes` for command `read_text_file`: invalid value: integer `-5`, expected u64"},
        // yes/no
        DecodeCase{"disk_start", R"({"dir":"/nope","skipHidden":1})",
                   "invalid args `skipHidden` for command `disk_start`: invalid type: integer `1`, expected a boolean"},
        DecodeCase{
            "disk_start", R"({"dir":"/nope","skipHidden":"true"})",
            "invalid args `skipHidden` for command `disk_start`: invalid type: string \"true\", expected a boolean"},
        DecodeCase{"disk_start", R"({"dir":null,"skipHidden":true})",
                   "invalid args `dir` for command `disk_start`: invalid type: null, expected a string"},
        // list of texts
        DecodeCase{"hash_start", R"({"paths":[],"algo":"md5"})", ""},
        DecodeCase{"hash_start", R"({"paths":["a",2,"c"],"algo":"md5"})",
                   "invalid args `paths` for command `hash_start`: invalid type: integer `2`, expected a string"},
        DecodeCase{"hash_start", R"({"paths":{"a":1},"algo":"md5"})",
                   "invalid args `paths` for command `hash_start`: invalid type: map, expected a sequence"},
        DecodeCase{"hash_start", R"({"paths":"a","algo":"md5"})",
                   "invalid args `paths` for command `hash_start`: invalid type: string \"a\", expected a sequence"},
        DecodeCase{"hash_start", R"({"paths":["a",["b"]],"algo":"md5"})",
                   "invalid args `paths` for command `hash_start`: invalid type: sequence, expected a string"},
        DecodeCase{"hash_start", R"({"paths":["a\"b\u00e9",{"c":1}],"algo":"md5"})",
                   "invalid args `paths` for command `hash_start`: invalid type: map, expected a string"},
        // a repeated key: the last one counts
        DecodeCase{"hash_start", R"({"paths":["a"],"algo":"md5","paths":7})",
                   "invalid args `paths` for command `hash_start`: invalid type: integer `7`, expected a sequence"},
        DecodeCase{"hash_start", R"({"paths":7,"algo":"md5","paths":[]})", ""},
        // not JSON: no keys
        DecodeCase{"dup_start", R"({"dir":"/nope","minSizeMb":0,"skipHidden":false)", kNoDir},
        DecodeCase{"dup_start", R"({"dir":"/nope\x","minSizeMb":0,"skipHidden":false})", kNoDir},
        // list of JSON values, any JSON value
        DecodeCase{"rename_apply", R"({"items":[]})", ""}, DecodeCase{"rename_apply", R"({"items":[1,"x",null]})", ""},
        DecodeCase{"rename_apply", R"({"items":null})",
                   "invalid args `items` for command `rename_apply`: invalid type: null, expected a sequence"},
        DecodeCase{"rename_preview", R"({"paths":[],"rules":null})", ""},
        DecodeCase{
            "rename_preview", R"({"paths":[]})",
            "invalid args `rules` for command `rename_preview`: command rename_preview missing required key rules"},
        // awaited commands refuse with the same texts
        DecodeCase{"transfer_plan", R"({"paths":[],"policy":"bogus"})",
                   "invalid args `targetDir` for command `transfer_plan`: command transfer_plan missing required key "
                   "targetDir"},
        DecodeCase{
            "classify_preview", R"({})",
            "invalid args `dir` for command `classify_preview`: command classify_preview missing required key dir"},
        // commands without arguments take whatever is sent
        DecodeCase{"app_version", R"("garbage")", ""}, DecodeCase{"browse_quick_access", R"([1,2])", ""},
        DecodeCase{"get_close_action", R"(null)", ""},
        // Values nested past any page's use are refused before anything
        // walks them recursively (a copy of 100,000 levels overflows the
        // stack).
        DecodeCase{"rename_apply", R"({"items":)" + nested(256) + "}", ""},
        DecodeCase{"rename_apply", R"({"items":)" + nested(257) + "}",
                   "invalid args `items` for command `rename_apply`: nesting deeper than 256 levels"},
        DecodeCase{"rename_preview", R"({"paths":[],"rules":)" + nested(100000) + "}",
                   "invalid args `rules` for command `rename_preview`: nesting deeper than 256 levels"},
        DecodeCase{"transfer_start", R"({"items":)" + nested(100000) + R"(,"isMove":true})",
                   "invalid args `items` for command `transfer_start`: nesting deeper than 256 levels"},
        // cancel commands
        DecodeCase{"dup_cancel", R"({})",
                   "invalid args `jobId` for command `dup_cancel`: command dup_cancel missing required key jobId"},
        DecodeCase{"transfer_cancel", R"({"jobId":7})",
                   "invalid args `jobId` for command `transfer_cancel`: invalid type: integer `7`, expected a string"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
      return info.param.command + "_" + std::to_string(info.index);
    });

// A table of our own, to run bodies that misbehave through the real
// awaited-command machinery.
Answer throwing_body(CommandContext& ctx) {
  const std::string how = ctx.args.text("how");
  if (how == "text") throw std::runtime_error("disk \"on\" fire\n");
  if (how == "other") throw 42;
  if (how == "error") return fail("不是目录: /x");
  return json::array({1, 2});
}

// A list written in three runs; "late" fails after the first.
Answer streamed_body(CommandContext& ctx) {
  const bool late = ctx.args.text("how") == "late";
  return StreamedJson{"[", "]", {}, 7, [late](const ListRunSink& sink) {
                        sink("1");
                        if (late) throw std::runtime_error("gone");
                        sink(",2");
                        sink(",3");
                      }};
}

constexpr ArgRule kHow[] = {{"how", ArgKind::kText}};
const CommandEntry kTestTable[] = {{"flaky", CommandKind::kAwaited, kHow, throwing_body},
                                   {"streamed", CommandKind::kDirect, kHow, streamed_body}};

TEST(AwaitedCommand, TurnsOutcomesIntoAnswers) {
  const auto text = call_in(kTestTable, "flaky", {{"how", "text"}});
  EXPECT_FALSE(text.ok);
  EXPECT_TRUE(text.text.starts_with("任务失败: task ")) << text.text;
  EXPECT_TRUE(text.text.ends_with(R"( panicked with message "disk \"on\" fire\n")")) << text.text;

  const auto other = call_in(kTestTable, "flaky", {{"how", "other"}});
  EXPECT_TRUE(other.text.starts_with("任务失败: task ")) << other.text;
  EXPECT_TRUE(other.text.ends_with(" panicked")) << other.text;

  // The body's own error text passes unchanged; the pool goes on after a fault.
  EXPECT_EQ(call_in(kTestTable, "flaky", {{"how", "error"}}).text, "不是目录: /x");
  const auto fine = call_in(kTestTable, "flaky", {{"how", "fine"}});
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.text, "[1,2]");
  EXPECT_EQ(call_in(kTestTable, "flaky", json::object()).text,
            "invalid args `how` for command `flaky`: command flaky missing required key how");
}

TEST(AnswerSink, TakesEveryAnswerInPiecesAndAFaultMidwayAsNoAnswer) {
  struct Case {
    std::string command, how;
    std::vector<std::string> pieces;
    bool ok;
  };
  const Case cases[] = {
      {"streamed", "all", {"[", "1", ",2", ",3", "]"}, true},
      {"streamed", "late", {"[", "1"}, false},
      // an answer of any other form is one piece
      {"flaky", "fine", {"[1,2]"}, true},
      {"flaky", "error", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    const auto reply = testing::call_streamed(kTestTable, c.command, {{"how", c.how}}, pieces);
    EXPECT_EQ(pieces, c.pieces) << c.command << " " << c.how;
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.how;
    if (c.ok) {
      EXPECT_EQ(reply.text, "");
    }
  }
  // Without a sink the pieces come whole, and the fault as the fault it is.
  EXPECT_EQ(call_in(kTestTable, "streamed", {{"how", "all"}}).text, "[1,2,3]");
  const auto late = call_in(kTestTable, "streamed", {{"how", "late"}});
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(late.text.ends_with(R"( panicked with message "gone")")) << late.text;
}

// A caller that cuts a streamed answer itself is handed it to write, and
// a fault while it writes is the command's; other answers come as ever.
TEST(StreamedSink, WritesAStreamedAnswerWhereItIsHanded) {
  struct Case {
    std::string command, how;
    std::string runs;  // what the sink was handed, frame and runs
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"streamed", "all", "[ 1 ,2 ,3 ]", true, ""},
      {"streamed", "late", "[ 1 ", false, ""},
      {"flaky", "fine", "", true, "[1,2]"},
  };
  for (const Case& c : cases) {
    auto promise = std::make_shared<std::promise<testing::Reply>>();
    std::string runs;
    dispatch_command({c.command,
                      json{{"how", c.how}},
                      [promise](bool ok, std::string text) {
                        promise->set_value({ok, std::move(text)});
                      },
                      std::make_shared<testing::RecordingHost>(),
                      {},
                      [&runs](StreamedJson& answer) {
                        runs = std::string(answer.head) + " ";
                        answer.write([&](std::string_view run) { runs += std::string(run) + " "; });
                        runs += answer.tail;
                      }},
                     kTestTable);
    const testing::Reply reply = promise->get_future().get();
    EXPECT_EQ(runs, c.runs) << c.command << " " << c.how;
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.how;
    if (c.ok) {
      EXPECT_EQ(reply.text, c.text) << c.command << " " << c.how;
    } else {
      EXPECT_TRUE(reply.text.ends_with(R"( panicked with message "gone")")) << reply.text;
    }
  }
}

// A direct command whose answer is followed by work that throws.
Answer answered_then_throws(CommandContext& ctx) {
  ctx.after_answer.push_back([] { throw std::runtime_error("after"); });
  return json(1);
}
const CommandEntry kPoolTable[] = {{"then_throws", CommandKind::kDirect, {}, answered_then_throws},
                                   {"flaky", CommandKind::kAwaited, kHow, throwing_body}};

TEST(DispatchOnPool, EveryCallIsAnsweredOnceWhateverItsWorkThrows) {
  struct Case {
    std::string command;
    json args;
    int throwing_replies;  // how many replies throw before one goes through
    bool ok;
    std::string text;  // "任务失败: " texts are matched by their end
  };
  const Case cases[] = {
      {"then_throws", json::object(), 0, true, "1"},
      {"flaky", {{"how", "text"}}, 0, false, R"( panicked with message "disk \"on\" fire\n")"},
      {"no_such", json::object(), 0, false, "Command no_such not found"},
      // The answer could not be delivered: the fault is the answer.
      {"then_throws", json::object(), 1, false, R"( panicked with message "no room")"},
      {"no_such", json::object(), 1, false, R"( panicked with message "no room")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.throwing_replies));
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> replies;
    int throws_left = c.throwing_replies;
    dispatch_on_pool({c.command, c.args,
                      [&](bool ok, std::string text) {
                        std::lock_guard lock(mutex);
                        if (throws_left > 0) {
                          --throws_left;
                          throw std::runtime_error("no room");
                        }
                        replies.emplace_back(ok, std::move(text));
                        cv.notify_all();
                      },
                      std::make_shared<testing::RecordingHost>()},
                     kPoolTable);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !replies.empty(); }));
    // A second answer would follow the first from the same task: one more
    // task of the pool runs before the answers are counted.
    lock.unlock();
    std::promise<void> later;
    BlockingPool::shared().spawn([&](uint64_t) { later.set_value(); });
    later.get_future().get();
    lock.lock();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, c.ok);
    if (c.text.starts_with(" panicked")) {
      EXPECT_TRUE(replies[0].second.starts_with("任务失败: task ")) << replies[0].second;
      EXPECT_TRUE(replies[0].second.ends_with(c.text)) << replies[0].second;
    } else {
      EXPECT_EQ(replies[0].second, c.text);
    }
  }
}

TEST(AwaitedCommand, ManyCallsAreEachAnsweredOnce) {
  std::vector<std::future<testing::Reply>> replies;
  for (int i = 0; i < 64; ++i) {
    replies.push_back(std::async(std::launch::async, [] { return call_in(kTestTable, "flaky", {{"how", "fine"}}); }));
  }
  for (auto& r : replies) EXPECT_EQ(r.get().text, "[1,2]");
}

TEST(BlockingPool, NumbersTasksAndDescribesFaults) {
  std::promise<uint64_t> first, second;
  const uint64_t a = BlockingPool::shared().spawn([&](uint64_t id) { first.set_value(id); });
  const uint64_t b = BlockingPool::shared().spawn([&](uint64_t id) { second.set_value(id); });
  EXPECT_EQ(first.get_future().get(), a);
  EXPECT_EQ(second.get_future().get(), b);
  EXPECT_NE(a, b);
  // A task's fault goes to its own failed callback, and the pool goes on.
  std::promise<std::string> fault_seen;
  std::promise<void> after;
  const uint64_t c = BlockingPool::shared().spawn(
      [](uint64_t) { throw std::runtime_error("boom"); }, {},
      [&](uint64_t id, const std::exception_ptr& fault) { fault_seen.set_value(panic_description(id, fault)); });
  EXPECT_EQ(fault_seen.get_future().get(), fmt::format("task {} panicked with message \"boom\"", c));
  BlockingPool::shared().spawn([&](uint64_t) { after.set_value(); });
  after.get_future().get();
  EXPECT_EQ(cancelled_description(9), "task 9 was cancelled");
  EXPECT_EQ(panic_description(3, std::make_exception_ptr(std::runtime_error("x"))),
            "task 3 panicked with message \"x\"");
}

}  // namespace
}  // namespace ordalis
