// ordalis-invoke: runs one command through dispatch_command exactly as the
// page would, without a window.
//
//   ordalis-invoke CMD 'ARGS-JSON' [--cancel-after N]
//
// Prints JSON lines: first {"answer": VALUE} or {"error": "TEXT"}; then, for
// a start command, {"event": NAME, "payload": PAYLOAD} for every event of
// its job up to and including the final one. Exit status 0 when the call
// resolved, 1 when it was rejected, 2 on a usage error. --cancel-after N
// sends dup_cancel with the job's id after its Nth progress event (0: at
// once). Scripts and benchmarks rely on this form.

#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "lib/dispatch.h"

namespace {

using ordalis::json;

class HeadlessHost : public ordalis::Host {
 public:
  ordalis::Result<void> emit(std::string_view event, std::string payload_json) override {
    std::unique_lock lock(mutex_);
    // Keys are sorted: "event" before "payload".
    std::string line = "{\"event\":" + ordalis::to_json_text(std::string(event)) +
                       ",\"payload\":" + payload_json + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    const json payload = json::parse(payload_json, nullptr, false);
    const bool mine = job_id_ && payload.is_object() && payload.value("jobId", "") == *job_id_;
    if (mine && (event.ends_with("-done") || event.ends_with("-failed"))) {
      finished_ = true;
      changed_.notify_all();
    } else if (mine && event.ends_with("-progress")) {
      ++progress_events_;
      changed_.notify_all();
    }
    return {};
  }

  void answer(bool ok, std::string text) {
    std::unique_lock lock(mutex_);
    const std::string line = ok ? "{\"answer\":" + text + "}\n"
                                : "{\"error\":" + ordalis::to_json_text(text) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    ok_ = ok;
    // Only a start command's answer names a job; a large listing is not
    // parsed a second time just to find that out.
    if (ok && text.starts_with("{\"jobId\":")) {
      const json value = json::parse(text, nullptr, false);
      if (value.is_object() && value.contains("jobId") && value["jobId"].is_string()) {
        job_id_ = value["jobId"].get<std::string>();
      }
    }
    answered_ = true;
    changed_.notify_all();
  }

  // Waits for the answer and, for a job, its final event; cancels the job
  // after `cancel_after` progress events when asked to.
  bool wait(std::optional<unsigned long> cancel_after, const std::shared_ptr<Host>& self) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answered_; });
    bool cancel_sent = false;
    while (job_id_ && !finished_) {
      if (cancel_after && !cancel_sent && progress_events_ >= *cancel_after) {
        cancel_sent = true;
        const json args = {{"jobId", *job_id_}};
        lock.unlock();
        ordalis::dispatch_command({"dup_cancel", args, [](bool, std::string) {}, self});
        lock.lock();
        continue;
      }
      changed_.wait(lock);
    }
    std::fflush(stdout);
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool ok_ = false;
  bool finished_ = false;
  unsigned long progress_events_ = 0;
  std::optional<std::string> job_id_;
};

int usage() {
  std::fputs("usage: ordalis-invoke CMD 'ARGS-JSON' [--cancel-after N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::string args_text = "{}";
  std::optional<unsigned long> cancel_after;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--cancel-after" && i + 1 < argc) {
      char* end = nullptr;
      cancel_after = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0') return usage();
    } else if (i == 2) {
      args_text = arg;
    } else {
      return usage();
    }
  }
  json args = json::parse(args_text, nullptr, false);
  if (args.is_discarded()) {
    std::fputs("ordalis-invoke: the arguments are not JSON\n", stderr);
    return 2;
  }

  auto host = std::make_shared<HeadlessHost>();
  auto reply = [host](bool ok, std::string text) { host->answer(ok, std::move(text)); };
  if (!ordalis::dispatch_command({command, std::move(args), reply, host})) {
    host->answer(false, ordalis::not_found_text(command));
  }
  const bool ok = host->wait(cancel_after, host);
  // Jobs may still be winding down on the pool; do not run static
  // destructors under them.
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
