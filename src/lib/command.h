#pragma once
// What a command implementation sees of its call.

#include <functional>
#include <variant>
#include <span>
#include <string>
#include <string_view>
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

// A command's answer value: a JSON tree, or JSON text already written.
using AnswerValue = std::variant<json, WrittenJson>;

// A command's outcome: its JSON answer or its error text.
using Answer = Result<AnswerValue>;

// The answer's JSON text, taken out of it.
std::string answer_text(AnswerValue&& value);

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

// The table of every command, in the order the page's contract lists them.
std::span<const CommandEntry> command_table();

}  // namespace ordalis
