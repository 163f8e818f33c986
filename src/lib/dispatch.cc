#include "lib/dispatch.h"

#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "lib/blocking_pool.h"
#include "lib/command.h"

namespace ordalis {

namespace {

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const CommandEntry& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Decodes, runs and answers one call; `fault_text` names a fault of the
// command itself the way its kind reports it.
template <class FaultText>
void run_command(const CommandEntry& entry, CommandCall& call, FaultText fault_text) {
  std::optional<CommandContext> ctx;
  std::optional<std::string> refusal;
  Answer answer;
  // Decoding a call of a million paths can run out of memory as well as
  // the command itself can.
  try {
    auto args = decode_args(entry.name, entry.args, call.args);
    call.args = json();  // what decoding left of a big call is not kept while it runs
    if (args) {
      ctx.emplace(CommandContext{entry.name, std::move(call.host), std::move(*args), {}});
      answer = entry.run(*ctx);
    } else {
      refusal = std::move(args.error());
    }
  } catch (...) {
    call.args = json();
    call.reply(false, fault_text(std::current_exception()));
    return;
  }
  if (refusal) {
    call.reply(false, std::move(*refusal));
    return;
  }
  if (answer) {
    // A fault while the text is written is the command's fault too; what
    // a sink took of it so far is then no answer.
    std::string text;
    try {
      if (auto* streamed = std::get_if<StreamedJson>(&*answer); streamed && call.streamed_sink) {
        call.streamed_sink(*streamed);
      } else if (call.answer_sink) {
        write_answer(std::move(*answer), call.answer_sink);
      } else {
        text = answer_text(std::move(*answer));
      }
    } catch (...) {
      call.reply(false, fault_text(std::current_exception()));
      return;
    }
    call.reply(true, std::move(text));
    for (auto& then : ctx->after_answer) then();
  } else {
    call.reply(false, std::move(answer.error()));
  }
}

}  // namespace

std::string answer_text(AnswerValue&& value) {
  if (auto* written = std::get_if<WrittenJson>(&value)) return std::move(written->text);
  if (auto* streamed = std::get_if<StreamedJson>(&value)) {
    std::string text;
    if (streamed->size) text.reserve(*streamed->size);
    write_answer(std::move(value), [&](std::string_view piece) { text.append(piece); });
    return text;
  }
  return to_json_text(std::get<json>(value));
}

void write_answer(AnswerValue&& value, const AnswerSink& sink) {
  if (auto* streamed = std::get_if<StreamedJson>(&value)) {
    sink(streamed->head);
    streamed->write(sink);
    sink(streamed->tail);
  } else {
    sink(answer_text(std::move(value)));
  }
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(CommandCall call) { return dispatch_command(std::move(call), command_table()); }

bool dispatch_command(CommandCall call, std::span<const CommandEntry> table) {
  const CommandEntry* entry = find_command(table, call.name);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::kDirect) {
    run_command(*entry, call,
                [&](const std::exception_ptr& fault) { return task_failed_text(panic_description(0, fault)); });
    return true;
  }
  // A fault the command's own answer did not carry (its arguments could
  // not even be decoded) is still answered, once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyFn reply = std::move(call.reply);
  call.reply = [reply, answered](bool ok, std::string text) {
    answered->store(true);
    reply(ok, std::move(text));
  };
  BlockingPool::shared().spawn(
      [entry, call = std::move(call)](uint64_t task) mutable {
        run_command(*entry, call,
                    [&](const std::exception_ptr& fault) { return task_failed_text(panic_description(task, fault)); });
      },
      [reply](uint64_t task) { reply(false, task_failed_text(cancelled_description(task))); },
      [reply, answered](uint64_t task, const std::exception_ptr& fault) {
        if (!answered->exchange(true)) reply(false, task_failed_text(panic_description(task, fault)));
      });
  return true;
}

void dispatch_on_pool(CommandCall call) { dispatch_on_pool(std::move(call), command_table()); }

void dispatch_on_pool(CommandCall call, std::span<const CommandEntry> table) {
  // Counted once the reply has returned: a reply that throws has told the
  // caller nothing, and the failure text is then its answer.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyFn reply = [reply = std::move(call.reply), answered](bool ok, std::string text) {
    reply(ok, std::move(text));
    answered->store(true);
  };
  call.reply = reply;
  BlockingPool::shared().spawn(
      [call = std::move(call), table](uint64_t) mutable {
        const ReplyFn reply = call.reply;
        const std::string name = call.name;
        if (!dispatch_command(std::move(call), table)) reply(false, not_found_text(name));
      },
      [reply](uint64_t task) { reply(false, task_failed_text(cancelled_description(task))); },
      [reply, answered](uint64_t task, const std::exception_ptr& fault) {
        if (!answered->load()) reply(false, task_failed_text(panic_description(task, fault)));
      });
}

}  // namespace ordalis
