#pragma once
// What a command implementation sees of its call.

#include <functional>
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

// An answer written piece by piece as it is made: a caller that passes the
// text on (ordalis-invoke to its output) never holds a million rows of it
// at once, and one that wants it whole gathers it into one allocation.
struct StreamedJson {
  size_t size = 0;  // the whole text's length, exactly
  std::move_only_function<void(const AnswerSink&)> write;
};

// A command's answer value: a JSON tree, JSON text already written, or
// text to be written.
using AnswerValue = std::variant<json, WrittenJson, StreamedJson>;

// A command's outcome: its JSON answer or its error text.
using Answer = Result<AnswerValue>;

// The answer's JSON text, taken out of it.
std::string answer_text(AnswerValue&& value);
// The same, handed to `sink` in pieces.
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
