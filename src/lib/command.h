#pragma once
// What a command implementation sees of its call.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "lib/args.h"
#include "lib/host_handle.h"

namespace ordalis {

// A command's outcome: its JSON answer or its error text.
using Answer = Result<json>;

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

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgSpec> args;
  CommandFn run;
};

// The table of every command, in the order the page's contract lists them.
std::span<const CommandSpec> command_table();

}  // namespace ordalis
