#include "lib/close_behavior.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points the config folder at a fresh temporary folder for one test and
// restores the setting afterwards.
class CloseSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.str().c_str(), 1);
    set_close_action(CloseAction::kAsk);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    set_close_action(CloseAction::kAsk);
  }
  std::string file() const { return dir_.str() + "/com.quorlin.app/close-behavior.json"; }
  void write_file(std::string_view text) const { dir_.write("com.quorlin.app/close-behavior.json", text); }

  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(CloseSetting, LoadReadsOnlyExactTrayOrQuit) {
  struct Case {
    std::string_view text;
    CloseAction want;
  };
  const Case cases[] = {
      {R"({"action":"tray"})", CloseAction::kTray},
      {R"({"action":"quit","other":1,"more":[true]})", CloseAction::kQuit},
      {R"(  {"action" : "tray"}  )", CloseAction::kTray},
      {R"({"action":"ask"})", CloseAction::kAsk},
      {R"({"action":"TRAY"})", CloseAction::kAsk},
      {R"({"action":"Quit"})", CloseAction::kAsk},
      {R"({"action":" tray"})", CloseAction::kAsk},
      {R"({"action":2})", CloseAction::kAsk},
      {R"({"action":null})", CloseAction::kAsk},
      {R"({"Action":"tray"})", CloseAction::kAsk},
      {R"(["tray"])", CloseAction::kAsk},
      {R"("tray")", CloseAction::kAsk},
      {"", CloseAction::kAsk},
      {"\xEF\xBB\xBF{\"action\":\"tray\"}", CloseAction::kAsk},  // a byte-order mark
      {"{\"action\":\"tray\"", CloseAction::kAsk},               // cut short
      {"{\"action\":\"tray\"}\xFF", CloseAction::kAsk},          // not UTF-8
  };
  for (const Case& c : cases) {
    write_file(c.text);
    set_close_action(CloseAction::kQuit);  // the load must overwrite whatever was there
    load_close_behavior();
    EXPECT_EQ(close_action(), c.want) << "file text: " << c.text;
  }
}

TEST_F(CloseSetting, MissingOrUnreadableFileIsAsk) {
  set_close_action(CloseAction::kTray);
  load_close_behavior();
  EXPECT_EQ(close_action(), CloseAction::kAsk);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.str() + "/com.quorlin.app")) << "the folder is made at load";

  // A folder where the file should be cannot be read as a file.
  std::filesystem::create_directories(file());
  set_close_action(CloseAction::kTray);
  load_close_behavior();
  EXPECT_EQ(close_action(), CloseAction::kAsk);
}

TEST_F(CloseSetting, SaveWritesCompactSortedObjectAndReplacesIt) {
  for (CloseAction action : {CloseAction::kQuit, CloseAction::kTray, CloseAction::kAsk}) {
    save_close_behavior(action);
    EXPECT_EQ(slurp(file()), R"({"action":")" + std::string(close_action_text(action)) + R"("})");
  }
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
}

TEST_F(CloseSetting, SaveIntoUnwritablePlaceChangesNothingAndDoesNotThrow) {
  // A file where the identifier's folder should be: neither the folder nor
  // the settings file can be made.
  dir_.write("com.quorlin.app", "not a folder");
  save_close_behavior(CloseAction::kTray);
  EXPECT_EQ(slurp(dir_.str() + "/com.quorlin.app"), "not a folder");
  load_close_behavior();
  EXPECT_EQ(close_action(), CloseAction::kAsk);
}

// Records the window operations that resolve_close asks of the host.
class WindowHost : public testing::RecordingHost {
 public:
  void hide_main_window() override { ops.push_back("hide"); }
  void exit_app(int code) override { ops.push_back("exit " + std::to_string(code)); }
  std::vector<std::string> ops;
};

TEST_F(CloseSetting, ResolveCloseSetsSavesOnlyWhenRememberedAndActs) {
  struct Case {
    json args;
    bool ok;
    std::string answer;   // JSON text or the rejection
    CloseAction setting;  // afterwards
    std::string file;     // afterwards, "" = none
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {{{"action", "tray"}, {"remember", false}}, true, R"({"ok":true})", CloseAction::kTray, "", {"hide"}},
      {{{"action", "quit"}, {"remember", true}},
       true,
       R"({"ok":true})",
       CloseAction::kQuit,
       R"({"action":"quit"})",
       {"exit 0"}},
      {{{"action", "Tray"}, {"remember", true}}, false, "action 必须是 tray 或 quit", CloseAction::kAsk, "", {}},
      {{{"action", "ask"}, {"remember", true}}, false, "action 必须是 tray 或 quit", CloseAction::kAsk, "", {}},
      {{{"action", "tray "}, {"remember", false}}, false, "action 必须是 tray 或 quit", CloseAction::kAsk, "", {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file());
    set_close_action(CloseAction::kAsk);
    auto host = std::make_shared<WindowHost>();
    const auto reply = testing::call("resolve_close", c.args, host);
    const std::string label = c.args.dump();
    EXPECT_EQ(reply.ok, c.ok) << label;
    EXPECT_EQ(reply.text, c.answer) << label;
    EXPECT_EQ(close_action(), c.setting) << label;
    EXPECT_EQ(std::filesystem::exists(file()) ? slurp(file()) : "", c.file) << label;
    EXPECT_EQ(host->ops, c.ops) << label;
    EXPECT_TRUE(host->events().empty()) << label;
  }
}

TEST_F(CloseSetting, GetCloseActionAnswersTheSettingInMemoryNotTheFile) {
  write_file(R"({"action":"quit"})");
  load_close_behavior();
  EXPECT_EQ(testing::call("get_close_action", json::object()).text, R"({"action":"quit"})");
  testing::call("resolve_close", {{"action", "tray"}, {"remember", false}}, std::make_shared<WindowHost>());
  EXPECT_EQ(testing::call("get_close_action", json::object()).text, R"({"action":"tray"})");
  EXPECT_EQ(slurp(file()), R"({"action":"quit"})");
}

}  // namespace
}  // namespace ordalis
