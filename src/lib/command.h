#pragma once
// What a command implementation sees of its call.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "lib/args.h"
#include "lib/host_handle.h"

namespace ordalis {

// An answer already written as JSON text: a big listing is written
// straight to text (base/json_writer.h), never held as a tree and as text
// at once.
struct WrittenJson {
  std::string text;
};

// Takes an ok answer's text in pieces, in order and one at a time (from
// whichever thread writes them), before `reply(true, "")`: a caller that
// writes a big answer on never holds it whole. A reply of not ok after
// some pieces means they are no answer. Without a sink the reply gets the
// text whole.
using AnswerSink = std::function<void(std::string_view piece)>;

// A list's text as it is written, in runs of whole elements: each run
// after the first starts with the comma that joins it to the run before,
// so the runs joined are the list's text. A run is at most kListRunBytes
// long unless it is one element.
using ListRunSink = std::function<void(std::string_view run)>;
// Short beside the pieces a caller cuts a list into, long enough that a
// run costs nothing to hand on.
inline constexpr size_t kListRunBytes = 16 * 1024;

// An answer written as it is made: one long list (a big listing) in a
// short frame. A caller that passes the text on (ordalis-invoke to its
// output) never holds a million rows of it at once, one that wants it
// whole gathers it into one allocation, and the window's bridge cuts the
// list into its deliveries' pieces as the runs come, without reading the
// text again.
struct StreamedJson {
  // The text is `head` (up to the list's '['), the list's runs, `tail`
  // (from its ']'). `keys` name, as JSON strings, the members that lead
  // from the answer to the list.
  std::string_view head, tail;
  std::span<const std::string_view> keys;
  // The whole text's length, exactly, where it is known before the text
  // is written.
  std::optional<size_t> size;
  std::move_only_function<void(const ListRunSink&)> write;
};

// A command's answer value: a JSON tree, JSON text already written, or
// text to be written.
using AnswerValue = std::variant<json, WrittenJson, StreamedJson>;

// A command's outcome: its JSON answer or its error text.
using Answer = Result<AnswerValue>;

// The answer's JSON text, taken out of it.
std::string answer_text(AnswerValue&& value);
// The same, handed to `sink` in pieces (a streamed answer: its head, its
// runs, its tail).
void write_answer(AnswerValue&& value, const AnswerSink& sink);

struct CommandContext {
  std::string_view name;
  HostHandle host;
  Args args;
  // Runs after the answer has been handed to the bridge: a start command
  // launches its job here, so the page knows the job id before any event.
  std::vector<std::function<void()>> after_answer;
};

using CommandFn = Answer (*)(CommandContext&);

enum class CommandKind { kDirect, kAwaited };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgRule> args;
  CommandFn run;
};

// The table of every command: the shell's own first, then the cancel
// commands, then each tool's commands, tool by tool. Commands are found
// by name; the order is only the one ordalis-invoke's help lists.
std::span<const CommandEntry> command_table();

}  // namespace ordalis
