#pragma once
// Background jobs: ids, cancel flags, the registry of running jobs, and the
// one runner behind every start command.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/json.h"
#include "base/result.h"
#include "lib/command.h"

namespace ordalis {

using JobId = std::string;

struct NewJob {
  JobId id;
  CancelFlag flag;
};

// "j" + the next value of one process-wide counter, with a fresh flag,
// entered in the registry.
NewJob new_job();

// Removes the job from the registry; an unknown id is ignored.
void finish_job(const JobId& id);

// Sets the flag of a registered job; an unknown id changes nothing.
void cancel_job(const JobId& id);

// How many jobs are registered (for tests and diagnostics).
size_t running_job_count();

// For a process that is ending (a quit, SIGTERM): sets the flag of every
// registered job and abandons every file copy in progress, so that each
// job ends soon and what it had half written is discarded
// (platform::abandon_copies); copies started later fail at once. Returns
// at once; wait_for_no_jobs waits for the jobs to leave.
void cancel_all_jobs();

// Waits until no job is registered, at most `bound`: true when none is
// left. A job leaves the registry only after its final event.
bool wait_for_no_jobs(std::chrono::milliseconds bound);

// How long a host that is ending waits for its jobs: a job that has not
// ended by then (a read hanging on a network file system) is left to the
// end of the process.
inline constexpr std::chrono::milliseconds kJobsEndBound{5000};

// True when an operation stopped for a cancel (fail_cancelled), whatever
// the texts of its other failures hold.
bool is_cancelled(const Error& error);

// What distinguishes one feature's job from another's.
struct JobKind {
  std::string_view prefix;  // events are prefix + "-progress" / "-done" / "-failed"
  bool has_failed_event;
  // The result fields of the done event after a cancel (and, for a kind
  // without a failed event, after a fault).
  json (*empty_result)();
};

extern const JobKind kDupJob, kSimilarJob, kHashJob, kVerifyJob, kDiffJob, kDiskJob, kEmptyJob, kJunkJob, kSearchJob,
    kHygieneJob, kTransferJob;

// The result fields of a done event, each kept as the JSON text of its
// value. A small result comes as a JSON object; a large one can write its
// fields straight to text, so the page's copy is the only one made.
class JobFields {
 public:
  JobFields() = default;
  JobFields(const json& object);  // NOLINT: a JSON object is the common case
  void set_text(std::string key, std::string json_text) { texts_[std::move(key)] = std::move(json_text); }
  // The bytes the payload puts around the text of a field `key` set next,
  // with the fields set so far and room for any job id: a text with that
  // much spare capacity becomes the payload in place, never copied.
  size_t room_for(std::string_view key) const;
  // The done event's payload text: these fields with "jobId", and
  // "cancelled" unless a field of that name was given.
  std::string payload_text(const std::string& job_id, bool cancelled) &&;

 private:
  std::map<std::string, std::string> texts_;  // sorted byte-wise, as every payload
};

// The operation of a job: its result fields for the done event, or an error
// text. A kind without a failed event puts "cancelled" into its fields itself.
using JobOperation = std::function<Result<JobFields>(const CancelFlag&, const ProgressCallback&)>;

// For a kind without a failed event, the done event's fields after a fault
// (the operation threw, or the system gave no thread to run it), made from
// the task-failure text ("任务失败: task 7 panicked with message ..."): its
// results so far, and that text as the result of everything not done, so
// the fault reaches the page and never reads as an empty success. Called
// at most once, on the job's thread, after the operation or in its place;
// it should need no memory the operation did not set aside, as running out
// of memory is the fault it most often reports.
using JobFaultFields = std::function<JobFields(const std::string& failure_text)>;

// The one runner of every start command, called after the command's own
// checks have passed: registers a job, answers {"jobId"}, and once that
// answer is on its way runs `op` on the blocking pool, sending progress
// events, exactly one final event, and finishing the job on every path.
// A fault of the job (what `op` throws, or no thread to run it on) is its
// failed event with the task-failure text; for a kind without a failed
// event, the done event with `fault_fields` (with none, its empty result).
// A job dropped at shutdown ends as cancelled.
Answer start_job(CommandContext& ctx, const JobKind& kind, JobOperation op, JobFaultFields fault_fields = {});

}  // namespace ordalis
