#pragma once
// What the main window's close button does: the program's one persisted
// setting, held in memory for the whole process and kept in
// close-behavior.json in the per-user config folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ordalis {

enum class CloseAction : uint8_t { kAsk = 0, kTray = 1, kQuit = 2 };

// The process-wide setting: one atomic byte, Ask until loaded; any stored
// number other than Tray's or Quit's reads as Ask. The last write wins.
CloseAction close_action();
void set_close_action(CloseAction action);

// "ask", "tray", "quit".
std::string_view close_action_text(CloseAction action);

// The setting a file's text stands for: exactly "tray" or "quit" as the
// string value of the object's key "action"; everything else is Ask
// (no object, no key, another type, other letter case, a byte-order mark).
CloseAction parse_close_behavior(std::string_view text);

// The file's path; creates its folder (failures ignored, the read or write
// then fails on its own). nullopt when the config folder cannot be had.
std::optional<std::string> close_behavior_path();

// Reads the file into the setting; a missing, unreadable or invalid file is
// Ask. Cannot fail.
void load_close_behavior();

// Writes {"action":"..."} for `action`, replacing the file as a whole. A
// failure is ignored: the setting in memory is what counts for this run.
void save_close_behavior(CloseAction action);

}  // namespace ordalis
