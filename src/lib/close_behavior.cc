#include "lib/close_behavior.h"

#include <atomic>

#include "base/json.h"
#include "base/text.h"
#include "platform/app_dirs.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/write.h"

namespace ordalis {

namespace {

std::atomic<uint8_t> g_close_action{static_cast<uint8_t>(CloseAction::kAsk)};

constexpr std::string_view kFileName = "close-behavior.json";

// The whole file, or nullopt when it cannot be read as UTF-8 text. Only a
// regular file is read: a FIFO at the path must not block the start.
std::optional<std::string> read_text(const std::string& path) {
  // Far more than {"action":"quit"} needs; anything bigger is not ours.
  constexpr uint64_t kLimit = 1 << 20;
  auto read = platform::read_whole_file(path, kLimit, platform::Links::kFollow);
  if (!read || read->over_limit || !is_valid_utf8(read->content)) return std::nullopt;
  return std::move(read->content);
}

}  // namespace

CloseAction close_action() {
  switch (g_close_action.load(std::memory_order_relaxed)) {
    case static_cast<uint8_t>(CloseAction::kTray): return CloseAction::kTray;
    case static_cast<uint8_t>(CloseAction::kQuit): return CloseAction::kQuit;
    default: return CloseAction::kAsk;
  }
}

void set_close_action(CloseAction action) {
  g_close_action.store(static_cast<uint8_t>(action), std::memory_order_relaxed);
}

std::string_view close_action_text(CloseAction action) {
  switch (action) {
    case CloseAction::kTray: return "tray";
    case CloseAction::kQuit: return "quit";
    case CloseAction::kAsk: break;
  }
  return "ask";
}

CloseAction parse_close_behavior(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file's format has none,
  // so a file that starts with one is not ours to trust.
  if (text.starts_with("\xEF\xBB\xBF")) return CloseAction::kAsk;
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return CloseAction::kAsk;
  const auto it = value.find("action");
  if (it == value.end() || !it->is_string()) return CloseAction::kAsk;
  const auto& action = it->get_ref<const std::string&>();
  if (action == "tray") return CloseAction::kTray;
  if (action == "quit") return CloseAction::kQuit;
  return CloseAction::kAsk;
}

std::optional<std::string> close_behavior_path() {
  auto dir = platform::app_config_dir();
  if (!dir) return std::nullopt;
  (void)platform::make_dirs(*dir);  // a failure shows when the file is read or written
  return *dir + "/" + std::string(kFileName);
}

void load_close_behavior() {
  const auto path = close_behavior_path();
  if (!path) return;
  const auto text = read_text(*path);
  set_close_action(text ? parse_close_behavior(*text) : CloseAction::kAsk);
}

void save_close_behavior(CloseAction action) {
  const auto path = close_behavior_path();
  if (!path) return;
  const std::string text = to_json_text(json{{"action", close_action_text(action)}});
  // Replaced whole, so a crash mid-write never leaves a half file that
  // would read as Ask. A failure is a chore's failure: ignored.
  (void)platform::replace_file(*path, text);
}

}  // namespace ordalis
