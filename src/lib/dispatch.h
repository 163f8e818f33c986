#pragma once
// The command boundary: every call of the page arrives here, and nothing
// escapes it but one answer per call.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "lib/args.h"
#include "lib/command.h"
#include "lib/host_handle.h"

namespace ordalis {

// Answers a call exactly once: ok with the answer's JSON text (keys sorted),
// or not ok with the rejection's bare text.
using ReplyFn = std::function<void(bool ok, std::string text)>;

struct CommandCall {
  std::string name;
  CallArgs args;
  ReplyFn reply;
  HostHandle host;
  AnswerSink answer_sink = {};
  // Where set, a streamed answer is handed to it instead, to be written
  // there before `reply(true, "")`, inside the call: a fault while it is
  // written is the command's. For a caller that cuts the list into pieces
  // as it is made. Any other answer comes as it would without.
  std::function<void(StreamedJson& answer)> streamed_sink = {};
};

// Runs a call by name. A direct command is answered before this returns; an
// awaited one is answered later from the blocking pool. Returns false, with
// the call unanswered, when no command has the name: the bridge then
// rejects it with not_found_text.
bool dispatch_command(CommandCall call);

// The same against another table: lets tests run commands of their own
// through the real machinery.
bool dispatch_command(CommandCall call, std::span<const CommandEntry> table);

// Runs a call on the blocking pool, for a caller that must not wait for
// any command (the window's main loop). Every call is answered exactly
// once: a name no command has with not_found_text, a call whose task the
// pool drops or whose work throws before an answer went out with the
// task-failure text ("任务失败: ...").
void dispatch_on_pool(CommandCall call);
void dispatch_on_pool(CommandCall call, std::span<const CommandEntry> table);

std::string not_found_text(std::string_view name);

}  // namespace ordalis
