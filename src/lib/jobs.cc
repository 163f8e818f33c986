#include "lib/jobs.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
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

void send_text(const HostHandle& host, const std::string& event, std::string payload_text) {
  // A page that cannot take the event does not stop the job.
  (void)host->emit(event, std::move(payload_text));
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

// The body of every job on its pool thread.
void run_job(uint64_t task, const HostHandle& host, const JobKind& kind, const NewJob& job, const JobOperation& op) {
  const std::string prefix(kind.prefix);
  const std::string progress_event = prefix + "-progress";
  const ProgressCallback progress = [&](const Progress& p) {
    send_text(host, progress_event, progress_text(job.id, p));
  };

  std::string event = prefix + "-done";
  std::string payload;
  const auto failed = [&](std::string error) {
    event = prefix + "-failed";
    payload = to_json_text(json{{"jobId", job.id}, {"error", std::move(error)}});
  };
  try {
    Result<JobFields> outcome = op(job.flag, progress);
    if (outcome) {
      payload = done_text(job.id, std::move(*outcome), false);
    } else if (is_cancelled(outcome.error()) || !kind.has_failed_event) {
      payload = done_text(job.id, kind.empty_result(), is_cancelled(outcome.error()));
    } else {
      failed(std::move(outcome.error()));
    }
  } catch (...) {
    const std::string error = task_failed_text(panic_description(task, std::current_exception()));
    if (kind.has_failed_event) {
      failed(error);
    } else {
      payload = done_text(job.id, kind.empty_result(), false);
    }
  }
  send_text(host, event, std::move(payload));
  finish_job(job.id);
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

Answer start_job(CommandContext& ctx, const JobKind& kind, JobOperation op) {
  NewJob job = new_job();
  // The operation moves on to the pool: what it holds (a list of a million
  // paths) is never copied.
  ctx.after_answer.push_back([host = ctx.host, &kind, job, op = std::move(op)]() mutable {
    BlockingPool::shared().spawn(
        [host, &kind, job, op = std::move(op)](uint64_t task) { run_job(task, host, kind, job, op); },
        // Dropped at shutdown: the page still hears the end of the job.
        [host, &kind, job](uint64_t) {
          send_text(host, std::string(kind.prefix) + "-done", done_text(job.id, kind.empty_result(), true));
          finish_job(job.id);
        });
  });
  return json{{"jobId", job.id}};
}

}  // namespace ordalis
