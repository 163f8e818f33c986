// ordalis-invoke: runs one command through dispatch_command exactly as the
// page would, without a window.
//
//   ordalis-invoke CMD 'ARGS-JSON' [--cancel-after N]
//   ordalis-invoke CMD @FILE [--cancel-after N]
//
// @FILE reads the arguments from a file: a list of many paths does not fit
// into one command-line argument (the kernel caps each at 128 KiB).
//
// Prints JSON lines: first {"answer": VALUE} or {"error": "TEXT"} (a big
// answer is written as it is made; a fault midway leaves its line cut short
// and the error on the next); then, for
// a start command, {"event": NAME, "payload": PAYLOAD} for every event of
// its job up to and including the final one. Exit status 0 when the call
// resolved, 1 when it was rejected, the output could not all be written
// (a full disk, a closed pipe) or the tool ran out of memory itself (an
// @FILE too big to hold), with the reason on the error stream, 2 on a
// usage error (arguments that are not JSON among them). --cancel-after N
// sends dup_cancel with the job's id after its Nth progress event (0: at
// once). Scripts and benchmarks rely on this form. Into a file the lines
// go out in big pieces; into a terminal, a pipe or a socket each line as
// it is made, so a reader sees when each event was sent.
//
// SIGTERM, SIGINT and SIGHUP cancel the job and abandon a copy in
// progress, which leaves nothing behind; the job's final event is printed,
// and then the process ends by that same signal, so that the shell or
// script that started it sees it interrupted (a loop in a shell stops on
// Ctrl-C) rather than a status that a finished call could have given. A
// second such signal ends the process at once.
//
// Without arguments, or with --help, it prints this usage and the names of
// every command (to the error stream with status 2 in the first case, to
// standard output with status 0 in the second).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "base/json_reader.h"
#include "lib/command.h"
#include "lib/dispatch.h"
#include "lib/jobs.h"
#include "lib/parallel_workers.h"
#include "platform/open_files.h"

namespace {

using ordalis::json;

// The "jobId" of a payload object, found by skipping the values before
// it: a scan's final payload can be tens of megabytes, and a job with a
// report per file sends hundreds of thousands of small ones.
std::optional<std::string> top_level_job_id(std::string_view payload_json) {
  const std::optional<ordalis::JsonValueText> id = ordalis::find_top_level_member(payload_json, "jobId");
  if (!id || !id->is_string()) return std::nullopt;
  return id->string();
}

class HeadlessHost : public ordalis::Host {
 public:
  ordalis::Result<void> emit(std::string_view event, std::string payload_json) override {
    const std::optional<std::string> job = top_level_job_id(payload_json);
    std::unique_lock lock(mutex_);
    // Keys are sorted: "event" before "payload".
    std::string head = "{\"event\":";
    ordalis::append_json_string(head, event);
    head += ",\"payload\":";
    put(head);
    put(payload_json);
    put("}\n");
    end_line();
    const bool mine = job_id_ && job == job_id_;
    if (mine && (event.ends_with("-done") || event.ends_with("-failed"))) {
      finished_ = true;
      changed_.notify_all();
    } else if (mine && event.ends_with("-progress")) {
      ++progress_events_;
      // Only a waiter that counts progress is woken: a job with one report
      // per file would otherwise pay two thread switches per file.
      if (count_progress) changed_.notify_all();
    }
    return {};
  }

  // Set before the call when --cancel-after waits for progress events.
  bool count_progress = false;

  // A piece of the answer, written out as it comes: a listing of a
  // million files is never held whole.
  void answer_piece(std::string_view piece) {
    std::unique_lock lock(mutex_);
    if (!answer_begun_) {
      put("{\"answer\":");
      answer_begun_ = true;
      // Only a start command's answer names a job, and it comes in one
      // piece; a large listing is not parsed a second time to find that out.
      if (piece.starts_with("{\"jobId\":")) job_id_ = top_level_job_id(piece);
    }
    put(piece);
  }

  // The end of the answer, or the error: a fault after some pieces leaves
  // the answer's line unfinished and puts the error on the next.
  void answer(bool ok, std::string_view error) {
    std::unique_lock lock(mutex_);
    if (ok) {
      if (!answer_begun_) put("{\"answer\":");
      put("}\n");
    } else {
      if (answer_begun_) put("\n");
      job_id_.reset();
      put("{\"error\":");
      put(ordalis::to_json_text(error));
      put("}\n");
    }
    end_line();
    ok_ = ok;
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
    return ok_;
  }

  // Set before the call: every line is flushed as it ends.
  bool flush_lines = false;

  // Flushes what is left of the output: false when some of it, now or
  // before, could not be written, with the reason on the error stream.
  bool finish_output() {
    std::unique_lock lock(mutex_);
    if (std::fflush(stdout) != 0 && write_error_ == 0) write_error_ = errno;
    if (write_error_ == 0 && std::ferror(stdout)) write_error_ = EIO;
    if (write_error_ == 0) return true;
    std::fprintf(stderr, "ordalis-invoke: cannot write the output: %s\n", std::strerror(write_error_));
    return false;
  }

 private:
  // The first failure of a write is kept: later ones say the same, or
  // less (a buffer that is gone).
  void put(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && write_error_ == 0) write_error_ = errno;
  }
  void end_line() {
    if (flush_lines && std::fflush(stdout) != 0 && write_error_ == 0) write_error_ = errno;
  }

  int write_error_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answer_begun_ = false;
  bool answered_ = false;
  bool ok_ = false;
  bool finished_ = false;
  unsigned long progress_events_ = 0;
  std::optional<std::string> job_id_;
};

// Where someone reads the lines as they come: a terminal, a pipe, a
// socket. Not a file, nor /dev/null, where a flush per line would only
// cost a system call each.
bool read_as_it_comes(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(fd);
}

// Who ends the process: the main thread once the call is done, or the
// signal thread, whichever comes first.
std::mutex g_end_mutex;
bool g_end_claimed = false;

bool claim_the_end() {
  std::lock_guard lock(g_end_mutex);
  if (g_end_claimed) return false;
  g_end_claimed = true;
  return true;
}

int g_signal_pipe[2] = {-1, -1};
std::atomic<int> g_end_signals{0};

void on_end_signal(int sig) {
  if (g_end_signals.fetch_add(1) > 0) {
    // The second: no more waiting.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(g_signal_pipe[1], &byte, 1);
}

// A thread that waits for SIGTERM, SIGINT or SIGHUP; the handler only
// tells it which came. Handlers, not blocked signals read by sigwait: a
// mask would be inherited by every program a command starts.
void end_jobs_on_signals(HeadlessHost& host) {
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  // Where the system gives no thread for it, the signals keep their
  // default action: they end the process at once.
  std::thread waiter;
  try {
    waiter = std::thread([&host] {
      unsigned char byte = 0;
      while (read(g_signal_pipe[0], &byte, 1) != 1) {
        if (errno != EINTR) return;
      }
      const int sig = byte;
      // The call ended meanwhile: its own status stands.
      if (!claim_the_end()) return;
      ordalis::cancel_all_jobs();
      (void)ordalis::wait_for_no_jobs(ordalis::kJobsEndBound);
      (void)host.finish_output();
      std::signal(sig, SIG_DFL);
      std::raise(sig);
    });
  } catch (const std::system_error&) {
    return;
  }
  waiter.detach();
  struct sigaction action = {};
  action.sa_handler = on_end_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

constexpr const char* kUsage = "usage: ordalis-invoke CMD 'ARGS-JSON'|@FILE [--cancel-after N]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The names come from the command table itself, so the list cannot fall
// behind the commands that exist.
int help(std::FILE* out, int status) {
  std::fputs(kUsage, out);
  std::fputs(
      "\nRuns one command as the window's page would and prints its answer, then\n"
      "its job's events up to the final one, as JSON lines. @FILE reads the\n"
      "arguments from a file. --cancel-after N cancels the job after its Nth\n"
      "progress event (0: at once).\n\ncommands:\n",
      out);
  for (const ordalis::CommandEntry& entry : ordalis::command_table()) {
    std::fprintf(out, "  %.*s\n", static_cast<int>(entry.name.size()), entry.name.data());
  }
  if (std::fflush(out) != 0 || std::ferror(out)) return 1;
  return status;
}

// The arguments' text of `file_arg` ("@FILE"), read at its size in one
// go: a stream buffer that grows would copy a big plan several times
// before the command even starts. nullopt, with the reason on the error
// stream and the exit status in `status`, when it cannot be had.
std::optional<std::string> read_args_file(std::string_view file_arg, int& status) {
  std::ifstream in(std::string(file_arg.substr(1)), std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string text;
  if (size >= 0) {
    try {
      text.assign(static_cast<size_t>(size), '\0');
    } catch (const std::exception&) {
      std::fprintf(stderr, "ordalis-invoke: not enough memory for the arguments' file (%lld bytes)\n",
                   static_cast<long long>(size));
      status = 1;
      return std::nullopt;
    }
    in.seekg(0);
  }
  if (size < 0 || !in.read(text.data(), size)) {
    std::fputs("ordalis-invoke: cannot read the arguments' file\n", stderr);
    status = 2;
    return std::nullopt;
  }
  return text;
}

int run(int argc, char** argv) {
  ordalis::platform::raise_open_file_limit();
  // Before any work: a worker thread the system refuses later would end
  // the process from within oneTBB.
  ordalis::start_parallel_workers();
  // A job with a report per file writes hundreds of thousands of lines,
  // one after another on the thread that sends them: in big pieces, not
  // a system call every few kilobytes.
  static char out_buffer[1 << 20];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  if (argc < 2) return help(stderr, 2);
  std::string command = argv[1];
  if (command == "--help" || command == "-h") return help(stdout, 0);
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
  if (args_text.starts_with('@')) {
    int status = 0;
    std::optional<std::string> text = read_args_file(args_text, status);
    if (!text) return status;
    args_text = std::move(*text);
  }
  // Checked here only to refuse a mistyped call; the command reads the
  // text itself, as it does the page's. The reader stops at a NUL byte,
  // as the JSON library's does: a file with one after its object is no
  // JSON text.
  if (args_text.find('\0') != std::string::npos || !ordalis::JsonArgsText::check(args_text)) {
    std::fputs("ordalis-invoke: the arguments are not JSON\n", stderr);
    return 2;
  }

  auto host = std::make_shared<HeadlessHost>();
  host->count_progress = cancel_after.has_value();
  host->flush_lines = read_as_it_comes(STDOUT_FILENO);
  end_jobs_on_signals(*host);
  auto reply = [host](bool ok, std::string text) { host->answer(ok, text); };
  auto sink = [host](std::string_view piece) { host->answer_piece(piece); };
  if (!ordalis::dispatch_command({command, ordalis::ArgsText{std::move(args_text)}, reply, host, sink})) {
    host->answer(false, ordalis::not_found_text(command));
  }
  const bool ok = host->wait(cancel_after, host);
  if (!claim_the_end()) {
    // A signal came first: its thread ends the process once the job has.
    for (;;) pause();
  }
  const bool written = host->finish_output();
  // Jobs may still be winding down on the pool; do not run static
  // destructors under them.
  std::_Exit(ok && written ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Out of memory or threads outside any command (a call of a million
    // paths to decode, the answer to wait for): said, not a crash.
    std::fflush(stdout);
    std::fprintf(stderr, "ordalis-invoke: %s\n", e.what());
    // Jobs may be running: no static destructor under them.
    std::_Exit(1);
  }
}
