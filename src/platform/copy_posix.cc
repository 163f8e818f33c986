#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/worker_fault.h"
#include "platform/copy.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/thread_cache.h"
#include "platform/write_internal.h"

namespace ordalis::platform {

namespace {

std::atomic<bool> g_abandoned{false};

// Closes a descriptor at the end of a scope; close errors of a file opened
// only for reading tell nothing.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Between two pieces of a copy: 0 to go on, else why to stop.
int before_piece(const std::string& from) {
  if (auto hook = injected_read_hook(from)) (*hook)();
  return g_abandoned.load(std::memory_order_relaxed) ? ECANCELED : 0;
}

// Asks the disk to start writing `size` bytes of `out` from `offset` on,
// waiting for nothing: the data then goes to the disk while the copy goes
// on, and the flush before the copy's name finds most of it written.
void start_writeback(int out, off_t offset, off_t size) {
  // Only a hint: where it is refused, the flush does all the work.
  (void)sync_file_range(out, offset, size, SYNC_FILE_RANGE_WRITE);
}

// Read and write until the end of the source; the caller has asked
// before_piece for the first piece.
int copy_by_reading(int in, int out, const std::string& from) {
  constexpr size_t kChunk = 1 << 17;
  // Made by the first copy on each thread: a buffer in the thread's own
  // storage would be cleared at the start of every thread of the process.
  struct Buffer {
    std::unique_ptr<char[]> bytes{new char[kChunk]};
  };
  char* const buffer = thread_cache<Buffer>().bytes.get();
  for (;;) {
    const ssize_t n = ::read(in, buffer, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      start_writeback(out, 0, 0);
      return 0;
    }
    if (int e = write_all(out, buffer, static_cast<size_t>(n))) return e;
    if (int e = before_piece(from)) return e;
  }
}

// The kernel copies (sharing extents where the file system can) until the
// end of the source; where it cannot copy between these two files at all,
// the bytes go through our own buffer. In pieces small enough that a copy
// that is abandoned stops soon, and large enough to cost nothing.
int copy_data(int in, int out, const std::string& from) {
  constexpr size_t kPiece = size_t{16} << 20;
  off_t copied = 0;
  if (int e = before_piece(from)) return e;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
    if (n > 0) {
      start_writeback(out, copied, n);
      copied += n;
      if (int e = before_piece(from)) return e;
      continue;
    }
    if (n == 0) {
      // Some file systems (/proc, FUSE) answer 0 at once for files that do
      // have content: let read decide where the end is.
      return copied > 0 ? 0 : copy_by_reading(in, out, from);
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    // After a partial copy the offsets of both files stand where the
    // kernel stopped, so reading carries on from there.
    if (unsupported) return copy_by_reading(in, out, from);
    return errno;
  }
}

}  // namespace

StagedCopy::StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;
StagedCopy::~StagedCopy() = default;

Result<StagedCopy> stage_copy(const std::string& from, const std::string& to) {
  if (names_no_file(from) || names_no_file(to)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kOpenRead, from)) return fail(system_error_text(e));
  // O_NONBLOCK: a FIFO at the path cannot hold up the open; it is refused
  // just below like every other entry that is not a regular file.
  Fd in{open_path_at(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return fail(system_error_text(errno));
  struct stat st;
  if (fstat(in.fd, &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // Reads are ordinary blocking reads from here on.
  const int flags = fcntl(in.fd, F_GETFL);
  if (flags >= 0) (void)fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);

  if (int e = injected_fault(FaultOp::kCreate, to)) return fail(system_error_text(e));
  StagedCopy copy;
  copy.file_ = std::make_unique<PendingFile>();
  PendingFile& out = *copy.file_;
  // Private until it is complete; the source's bits are put on at the end.
  int e = out.open(to, 0600);
  if (e == 0) e = injected_fault(FaultOp::kWrite, to);
  if (e == 0) e = copy_data(in.fd, out.fd(), from);
  // What the drive cannot keep of these does not fail a whole copy.
  if (e == 0) e = keep_mode(out.fd(), st.st_mode & 01777, to);
  if (e == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    e = keep_times(out.fd(), times, to);
  }
  // Whatever went wrong, nothing is left of the copy once it is dropped.
  if (e != 0) return fail(system_error_text(e));
  copy.size_ = static_cast<uint64_t>(st.st_size);
  copy.source_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return copy;
}

void flush_staged_copies(std::span<StagedCopy* const> copies) {
  // Flushes that wait at the same time are served by the same commits of
  // the file system's journal: a few at once take little longer than one.
  constexpr size_t kAtOnce = 8;
  std::atomic<size_t> next{0};
  const std::function<void()> flush_some = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < copies.size();) {
      copies[i]->flushed_ = copies[i]->file_->flush();
    }
  };
  std::vector<std::thread> helpers;
  if (copies.size() > 1) start_threads(helpers, std::min(copies.size(), kAtOnce) - 1, flush_some);
  flush_some();
  for (std::thread& t : helpers) t.join();
}

Result<CreateOutcome> StagedCopy::name() {
  int e = flushed_ < 0 ? file_->flush() : flushed_;
  if (e == 0 && g_abandoned.load(std::memory_order_relaxed)) e = ECANCELED;
  if (e == 0) e = file_->name();
  if (e == EEXIST) return CreateOutcome::kTaken;
  if (e != 0) return fail(system_error_text(e));
  return CreateOutcome::kWritten;
}

void sync_folders_of(std::span<StagedCopy* const> copies) {
  std::vector<StagedCopy::FileKey> done;
  for (StagedCopy* copy : copies) {
    struct stat st;
    if (fstat(copy->file_->folder(), &st) != 0) {
      copy->file_->sync_folder();
      continue;
    }
    const StagedCopy::FileKey folder{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    copy->file_->sync_folder();
  }
}

void abandon_copies() { g_abandoned.store(true); }

Result<void> remove_file(const std::string& path) {
  return at_entry(path, FaultOp::kRemove,
                  [](int dir, const char* name) { return done_or_errno(unlinkat(dir, name, 0)); });
}

}  // namespace ordalis::platform
