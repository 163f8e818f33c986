#pragma once
// Shared fixtures: temporary folders with real files, and a host that
// records what a command sends.

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "lib/command.h"
#include "lib/dispatch.h"
#include "lib/host_handle.h"
#include "platform/fault.h"

namespace ordalis::testing {

// A fresh folder under the build's temporary area, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file (creating its folders) and returns its path.
  std::string write(const std::string& relative, std::string_view content) const;
  std::string mkdir(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, as bytes ("" when it cannot be read).
std::string file_content(const std::string& path);

// A character device node `name` in `tmp` with the numbers given (1, 3 is
// the kind of /dev/null, 1, 7 of /dev/full): a test that writes to a
// device writes to its own node, never to the machine's. Its path, or ""
// when the system refuses to make one (a user who is not root).
std::string make_device_node(const TempDir& tmp, const std::string& name, unsigned major, unsigned minor);

struct Event {
  std::string name;
  json payload;
  std::string text;  // the payload as sent
};

// Records events, in order, and can wait for a job's final one.
class RecordingHost : public Host {
 public:
  Result<void> emit(std::string_view event, std::string payload_json) override;
  std::vector<Event> events() const;
  // Waits until an event named prefix-done or prefix-failed for `job` came.
  Event wait_final(const std::string& job_id) const;
  bool fail_sends = false;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

struct Reply {
  bool ok = false;
  std::string text;  // JSON text when ok, else the rejection
  json value() const { return json::parse(text); }
};

// Runs a command as the page would and waits for its answer. A name that
// is not in the table comes back as the bridge's rejection.
// The arguments are taken by value and handed on, never copied: a deeply
// nested value would overflow the stack of a recursive copy.
Reply call(const std::string& command, json args,
           const std::shared_ptr<RecordingHost>& host = std::make_shared<RecordingHost>());
Reply call_in(std::span<const CommandEntry> table, const std::string& command, json args,
              const std::shared_ptr<RecordingHost>& host = std::make_shared<RecordingHost>());
// The same with an answer sink: an ok answer's text lands in `pieces`,
// the reply's own text is then empty.
Reply call_streamed(std::span<const CommandEntry> table, const std::string& command, json args,
                    std::vector<std::string>& pieces);
// The same with the arguments as the JSON text the page sends (the form
// the window's bridge hands on): read by the command's decoding itself.
Reply call_text(const std::string& command, std::string args_text,
                const std::shared_ptr<RecordingHost>& host = std::make_shared<RecordingHost>());

// Starts a job through the command layer, as the page does, and waits for
// its final event (prefix-done or prefix-failed).
struct JobRun {
  std::shared_ptr<RecordingHost> host;
  Reply answer;       // the start command's answer
  std::string id;     // "" when the start was refused
  Event final_event;  // empty when the start was refused
  // The job's events named `name`, in the order sent.
  std::vector<Event> events(std::string_view name) const;
};
JobRun run_job(const std::string& command, const json& args,
               std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>());
// run_job for a start that must be taken: a refused start fails the test
// (with the refusal's text) and the run is still answered.
JobRun run_started_job(const std::string& command, const json& args,
                       std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>());
// The same with the job's flag set from its start command's answer, before
// the job runs: the case of a cancel that comes before the first item.
JobRun run_job_cancelled_first(const std::string& command, const json& args,
                               std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>());
// The same with `on_answer` run with the job's id before the job runs: a
// folder removed there is gone when the job looks at it.
JobRun run_job_answered(const std::string& command, const json& args,
                        const std::function<void(const std::string& job_id)>& on_answer,
                        std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>());

// Calls a start command that must refuse: its answer is `refusal`, no job
// is registered, and no event follows.
void expect_start_refused(const std::string& command, const json& args, const std::string& refusal);

// A host that sends a cancel command for the job, as the page's cancel
// button would, when the first progress event of one phase arrives (any
// progress event when `phase` is empty).
class CancellingHost : public RecordingHost {
 public:
  explicit CancellingHost(std::string phase = "", std::string cancel_command = "dup_cancel")
      : phase_(std::move(phase)), cancel_command_(std::move(cancel_command)) {}
  Result<void> emit(std::string_view event, std::string payload_json) override;

 private:
  std::string phase_;
  std::string cancel_command_;
  bool sent_ = false;
};

// The start commands' folder check, as the page meets it: a file, a
// missing path, "", links to a file and to nothing, and a text holding NUL
// are each refused with "不是目录: " and the text as sent, and start no job.
// `args_for` makes the command's arguments around a folder text.
void expect_refuses_non_folders(const std::string& command, const std::function<json(const std::string&)>& args_for);

// Waits (up to a few seconds) until the job registry is empty: a job
// leaves it just after its final event.
void wait_until_no_jobs();

// One folder with an entry of every kind: folders whose names sort apart
// by case and by "_" and ".", files likewise, a name that is not UTF-8, a
// link to a folder and to a file, and a FIFO.
struct MixedFolder {
  TempDir tmp;
  std::string dir = tmp.str();
  MixedFolder();
};

// A fault of the platform's seam on one operation and path, for the
// length of a scope.
struct ScopedFault {
  ScopedFault(platform::FaultOp op, const std::string& path, int errnum) { platform::inject_fault(op, path, errnum); }
  ~ScopedFault() { platform::clear_faults(); }
};

// The roads a new file takes to its name: a file without a name linked
// in; where the file system cannot make one, a hidden temporary renamed
// without replacing; and where the rename has no such flag either, that
// temporary linked and unlinked. Chosen through the fault seam for the
// new file's path, for the length of a scope.
enum class NewFileRoad { kUnnamed, kHidden, kHiddenLinked };
inline constexpr NewFileRoad kNewFileRoads[] = {NewFileRoad::kUnnamed, NewFileRoad::kHidden,
                                                NewFileRoad::kHiddenLinked};
inline const char* road_name(NewFileRoad road) {
  return road == NewFileRoad::kUnnamed ? "unnamed" : road == NewFileRoad::kHidden ? "hidden" : "hidden, linked";
}
struct ScopedNewFileRoad {
  ScopedNewFileRoad(NewFileRoad road, const std::string& path) {
    if (road != NewFileRoad::kUnnamed) platform::inject_fault(platform::FaultOp::kUnnamedFile, path, EOPNOTSUPP);
    if (road == NewFileRoad::kHiddenLinked) platform::inject_fault(platform::FaultOp::kNoReplace, path, EINVAL);
  }
  ~ScopedNewFileRoad() { platform::clear_faults(); }
};

// The drives users plug in, as their FUSE drivers make them, for every
// path below one folder, through the fault seam for the length of a
// scope: exFAT (exfat-fuse) has no rename flags, no hard links and no
// files without a name; FAT (fusefat) besides keeps no Unix mode or times
// and never lets a folder take the place of another, nor keeps what a
// renamed folder holds.
enum class Drive { kExfat, kFat };
inline constexpr Drive kDrives[] = {Drive::kExfat, Drive::kFat};
inline const char* drive_name(Drive drive) { return drive == Drive::kExfat ? "exFAT" : "FAT"; }
struct ScopedDrive {
  ScopedDrive(Drive drive, const std::string& folder) {
    using platform::FaultOp;
    platform::inject_fault_below(FaultOp::kUnnamedFile, folder, EOPNOTSUPP);
    platform::inject_fault_below(FaultOp::kNoReplace, folder, EINVAL);
    platform::inject_fault_below(FaultOp::kLink, folder, EPERM);
    if (drive == Drive::kFat) {
      platform::inject_fault_below(FaultOp::kFileMode, folder, ENOSYS);
      platform::inject_fault_below(FaultOp::kFolderOverFolder, folder, EPERM);
      platform::inject_fault_below(FaultOp::kFolderRenameEmpties, folder, EIO);
    }
  }
  ~ScopedDrive() { platform::clear_faults(); }
};

// The names in a folder, sorted.
// Relative file paths, in path order, where that order and the order of
// whole paths' bytes part: files beside and between sub-folders at several
// depths, folders that hold no file of their own, names with bytes below
// "/" and from 0x80 up, names that start like a sibling folder's, a file
// after a deep sub-tree.
std::vector<std::string> path_order_cases();

std::vector<std::string> folder_names(const std::string& dir);

// A folder below `tmp` whose path is longer than `min_length` bytes (deep
// build trees pass the system's 4,095-byte limit), made one component at
// a time relative to its parent; its path is answered.
std::string deep_folder(const TempDir& tmp, size_t min_length);
// Writes a file at a path of any length (its folder must exist), the same
// way.
void write_deep_file(const std::string& path, std::string_view content);

// A chain of `depth` folders "c" below `top` (a folder below `tmp`, made
// here), each holding `files` files "f0", "f1", ... beside the next
// folder, and the deepest holding one file `last` with `content`; made
// one folder at a time relative to its parent. Answers the top's path.
std::string folder_chain(const TempDir& tmp, const std::string& top, size_t depth, size_t files,
                         const std::string& last, std::string_view content);

// The soft limit on open files, lowered for the length of a scope.
class ScopedOpenFileLimit {
 public:
  explicit ScopedOpenFileLimit(unsigned long soft);
  ~ScopedOpenFileLimit();
  ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
  ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

 private:
  unsigned long saved_;
};

// The small tree most walks are tested on:
//   root/a.txt  root/sub/b.txt  root/sub/deeper/c.txt  root/sub/.cache/d.txt
//   root/sub/.env  root/sub-x.txt  root/.hidden/h.txt  root/bad-\xff.txt  root/fifo
//   root/to-outside -> ../outside (a folder)   root/to-a -> a.txt
//   outside/o.txt   and   root-link -> root   beside it.
// Hidden folders and files at two depths, a link to a folder and to a
// file, a FIFO, a name that is not UTF-8, and a file whose name starts
// like a sibling folder's (path order puts all of sub/ before sub-x.txt).
struct SampleTree {
  TempDir tmp;
  std::string top = tmp.str();
  std::string root;
  SampleTree();
};

}  // namespace ordalis::testing
