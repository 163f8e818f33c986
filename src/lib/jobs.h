#pragma once
// Background jobs: ids, cancel flags, the registry of running jobs, and the
// one runner behind every start command.

#include <functional>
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

// True when an operation's error text says it stopped for a cancel.
bool is_cancelled(std::string_view error);

// What distinguishes one feature's job from another's.
struct JobKind {
  std::string_view prefix;  // events are prefix + "-progress" / "-done" / "-failed"
  bool has_failed_event;
  // The result fields of the done event after a cancel (and, for a kind
  // without a failed event, after a fault).
  json (*empty_result)();
};

extern const JobKind kDupJob, kSimilarJob, kHashJob, kVerifyJob, kDiffJob, kDiskJob,
    kEmptyJob, kJunkJob, kSearchJob, kHygieneJob, kTransferJob;

// The operation of a job: its result fields for the done event, or an error
// text. A kind without a failed event puts "cancelled" into its fields itself.
using JobOperation = std::function<Result<json>(const CancelFlag&, const ProgressCallback&)>;

// The one runner of every start command, called after the command's own
// checks have passed: registers a job, answers {"jobId"}, and once that
// answer is on its way runs `op` on the blocking pool, sending progress
// events, exactly one final event, and finishing the job on every path.
Answer start_job(CommandContext& ctx, const JobKind& kind, JobOperation op);

}  // namespace ordalis
