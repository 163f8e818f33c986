#include "lib/jobs.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/json_writer.h"
#include "lib/blocking_pool.h"
#include "platform/copy.h"

namespace ordalis {

namespace {

std::atomic<uint64_t> g_job_counter{0};

struct Registry {
  std::mutex mutex;
  std::condition_variable emptied;
  std::unordered_map<JobId, CancelFlag> jobs;
};

// Never destroyed: a job may still finish while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void send_text(const HostHandle& host, const std::string& event, std::string payload_text) noexcept {
  // A page that cannot take the event, or no memory left to hand it over,
  // does not stop the job: it still ends and leaves the registry.
  try {
    (void)host->emit(event, std::move(payload_text));
  } catch (...) {
  }
}

// Written straight to text: a job may send one report per file, and a
// tree per report would cost more than the report says.
std::string progress_text(const JobId& id, const Progress& p) {
  std::string out;
  out.reserve(64 + id.size() + (p.current ? p.current->size() : 0));
  JsonWriter w(out);
  w.begin_object();
  if (p.current) w.field("current", *p.current);
  w.field("done", p.done).field("jobId", id);
  if (p.phase) w.field("phase", *p.phase);
  if (p.total) w.field("total", *p.total);
  w.end_object();
  return out;
}

std::string done_text(const JobId& id, JobFields fields, bool cancelled) {
  return std::move(fields).payload_text(id, cancelled);
}

// What a job is, from its start command to its final event.
struct JobRun {
  HostHandle host;
  const JobKind* kind;
  NewJob job;
  JobOperation op;
  JobFaultFields fault_fields;
};

// The final event of a job that met a fault, `failure_text` saying which.
void report_fault(const JobRun& r, const std::string& failure_text, std::string& event, std::string& payload) {
  const std::string prefix(r.kind->prefix);
  if (r.kind->has_failed_event) {
    event = prefix + "-failed";
    payload = to_json_text(json{{"jobId", r.job.id}, {"error", failure_text}});
    return;
  }
  event = prefix + "-done";
  if (r.fault_fields) {
    try {
      payload = done_text(r.job.id, r.fault_fields(failure_text), false);
      return;
    } catch (...) {
      // Not even the report could be made: the done event still ends the job.
    }
  }
  payload = done_text(r.job.id, r.kind->empty_result(), false);
}

// Sends the final event and leaves the registry, on every path: a job
// that stayed registered would keep its page busy for good.
void finish(const JobRun& r, const std::string& event, std::string payload) noexcept {
  if (!payload.empty()) send_text(r.host, event, std::move(payload));
  finish_job(r.job.id);
}

// The body of every job on its pool thread.
void run_job(uint64_t task, const JobRun& r) noexcept {
  std::string event, payload;
  try {
    const std::string prefix(r.kind->prefix);
    const std::string progress_event = prefix + "-progress";
    const ProgressCallback progress = [&](const Progress& p) {
      // A report that cannot be made is one that cannot be sent.
      try {
        send_text(r.host, progress_event, progress_text(r.job.id, p));
      } catch (...) {
      }
    };
    event = prefix + "-done";
    std::optional<std::string> fault;
    try {
      Result<JobFields> outcome = r.op(r.job.flag, progress);
      if (outcome) {
        payload = done_text(r.job.id, std::move(*outcome), false);
      } else if (is_cancelled(outcome.error()) || !r.kind->has_failed_event) {
        payload = done_text(r.job.id, r.kind->empty_result(), is_cancelled(outcome.error()));
      } else {
        event = prefix + "-failed";
        payload = to_json_text(json{{"jobId", r.job.id}, {"error", std::move(outcome.error())}});
      }
    } catch (...) {
      fault = task_failed_text(panic_description(task, std::current_exception()));
    }
    if (fault) report_fault(r, *fault, event, payload);
  } catch (...) {
    // The memory for the report itself ran out.
  }
  finish(r, event, std::move(payload));
}

// A job the pool drops unrun: at shutdown a cancel; otherwise the system
// gave no thread for it, a fault as any other.
void drop_job(uint64_t task, const JobRun& r) noexcept {
  std::string event, payload;
  try {
    if (BlockingPool::shared().stopped()) {
      event = std::string(r.kind->prefix) + "-done";
      payload = done_text(r.job.id, r.kind->empty_result(), true);
    } else {
      report_fault(r, task_failed_text(cancelled_description(task)), event, payload);
    }
  } catch (...) {
  }
  finish(r, event, std::move(payload));
}

}  // namespace

JobFields::JobFields(const json& object) {
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) texts_[key] = to_json_text(value);
}

size_t JobFields::room_for(std::string_view key) const {
  // Each key quoted, with its colon and a comma; the braces.
  const auto member = [](std::string_view k, size_t value) { return k.size() + 4 + value; };
  size_t room = 2 + member(key, 0);
  for (const auto& [k, text] : texts_) room += member(k, text.size());
  if (!texts_.contains("cancelled")) room += member("cancelled", std::string_view("false").size());
  return room + member("jobId", to_json_text(fmt::format("j{}", std::numeric_limits<uint64_t>::max())).size());
}

std::string JobFields::payload_text(const std::string& job_id, bool cancelled) && {
  texts_.try_emplace("cancelled", cancelled ? "true" : "false");
  texts_["jobId"] = to_json_text(job_id);
  // The largest value's text becomes the payload in place, the other fields
  // put around it: a big result is not copied once more on its way out.
  auto largest = texts_.begin();
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    if (it->second.size() > largest->second.size()) largest = it;
  }
  std::string before = "{", after;
  bool past_largest = false;
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    std::string& part = past_largest ? after : before;
    if (it != texts_.begin()) part += ',';
    append_json_string(part, it->first);
    part += ':';
    if (it == largest) {
      past_largest = true;
    } else {
      part += it->second;
    }
  }
  after += '}';
  std::string out = std::move(largest->second);
  out.reserve(before.size() + out.size() + after.size());
  out.insert(0, before);
  out += after;
  texts_.clear();
  return out;
}

NewJob new_job() {
  const uint64_t n = g_job_counter.fetch_add(1);
  NewJob job{fmt::format("j{}", n), CancelFlag()};
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.jobs.emplace(job.id, job.flag);
  return job;
}

void finish_job(const JobId& id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.jobs.erase(id);
  if (r.jobs.empty()) r.emptied.notify_all();
}

void cancel_job(const JobId& id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.jobs.find(id); it != r.jobs.end()) it->second.set();
}

size_t running_job_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.jobs.size();
}

void cancel_all_jobs() {
  // The copies first: a job that sees its flag ends after the item it is
  // at, and that item may be a copy of many gigabytes.
  platform::abandon_copies();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, flag] : r.jobs) flag.set();
}

bool wait_for_no_jobs(std::chrono::milliseconds bound) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.emptied.wait_for(lock, bound, [&] { return r.jobs.empty(); });
}

bool is_cancelled(const Error& error) { return error.is_cancel(); }

// The empty result fields of each kind's done event after a cancel.
const JobKind kDupJob{"dup", true, [] { return json{{"groups", json::array()}}; }};
const JobKind kSimilarJob{"similar", true, [] { return json{{"report", nullptr}}; }};
const JobKind kHashJob{"hash", false, [] { return json{{"rows", json::array()}, {"algo", ""}}; }};
const JobKind kVerifyJob{"verify", true, [] { return json{{"ok", 0}, {"rows", json::array()}}; }};
const JobKind kDiffJob{"diff", true, [] { return json{{"report", nullptr}}; }};
const JobKind kDiskJob{"disk", true, [] { return json{{"report", nullptr}}; }};
const JobKind kEmptyJob{"empty", true, [] { return json{{"count", 0}, {"dirs", json::array()}}; }};
const JobKind kJunkJob{"junk", true, [] { return json{{"report", nullptr}}; }};
const JobKind kSearchJob{"search", true, [] { return json{{"hits", json::array()}, {"truncated", false}}; }};
const JobKind kHygieneJob{"hygiene", true, [] { return json{{"issues", json::array()}}; }};
const JobKind kTransferJob{"transfer", false, [] {
                             return json{{"results", json::array()}, {"summary", {{"done", 0}, {"total", 0}}}};
                           }};

Answer start_job(CommandContext& ctx, const JobKind& kind, JobOperation op, JobFaultFields fault_fields) {
  const NewJob job = new_job();
  try {
    json answer{{"jobId", job.id}};
    // The operation moves on to the pool: what it holds (a list of a million
    // paths) is never copied.
    auto run = std::make_shared<const JobRun>(JobRun{ctx.host, &kind, job, std::move(op), std::move(fault_fields)});
    ctx.after_answer.push_back([run] {
      try {
        BlockingPool::shared().spawn([run](uint64_t task) { run_job(task, *run); },
                                     // The page still hears the end of the job.
                                     [run](uint64_t task) { drop_job(task, *run); });
      } catch (...) {
        // No memory even to queue it: a fault before the job began.
        drop_job(0, *run);
      }
    });
    return answer;
  } catch (...) {
    // The start is refused with the fault: no job may stay registered.
    finish_job(job.id);
    throw;
  }
}

}  // namespace ordalis
