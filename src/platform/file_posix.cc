#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs_internal.h"

namespace ordalis::platform {

Result<RegularFile> RegularFile::from_fd(int fd) {
  struct stat st;
  const int e = keep_if_regular(fd, st);
  if (e == -1) {
    // A folder says so; a FIFO, socket or device is "not a file" in the
    // sense that matters here: it has no content to read.
    return fail(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  if (e != 0) return fail(system_error_text(e));
  return RegularFile(fd, metadata_of(st));
}

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

Result<RegularFile> RegularFile::open(const std::string& path, Links links) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kOpenRead, path)) return fail(system_error_text(e));
  const int flags = kOpenFlags | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  auto file = from_fd(open_path_at(path, flags));
  if (file) {
    file->read_fault_ = injected_fault(FaultOp::kReadFile, path);
    file->read_hook_ = injected_read_hook(path);
  }
  return file;
}

Result<RegularFile> RegularFile::open_at(FolderHandle folder, const char* name, std::string_view path_for_faults) {
  if (!path_for_faults.empty()) {
    if (int e = injected_fault(FaultOp::kOpenRead, path_for_faults)) return fail(system_error_text(e));
  }
  auto file = from_fd(openat(fd_of(folder), name, kOpenFlags | O_NOFOLLOW));
  if (file && !path_for_faults.empty()) file->read_fault_ = injected_fault(FaultOp::kReadFile, path_for_faults);
  return file;
}

Result<RegularFile> RegularFile::open_measured_at(FolderHandle folder, const char* name, const Metadata& known,
                                                  std::string_view path_for_faults) {
  auto file = open_listed_at(folder, name, path_for_faults);
  if (file) file->meta_ = known;
  return file;
}

Result<RegularFile> RegularFile::open_listed_at(FolderHandle folder, const char* name,
                                                std::string_view path_for_faults) {
  if (!path_for_faults.empty()) {
    if (int e = injected_fault(FaultOp::kOpenRead, path_for_faults)) return fail(system_error_text(e));
  }
  const int fd = openat(fd_of(folder), name, kOpenFlags | O_NOFOLLOW);
  if (fd < 0) return fail(system_error_text(errno));
  RegularFile file(fd, Metadata{});
  if (!path_for_faults.empty()) file.read_fault_ = injected_fault(FaultOp::kReadFile, path_for_faults);
  return file;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    meta_ = other.meta_;
    read_fault_ = other.read_fault_;
    read_hook_ = std::move(other.read_hook_);
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

Result<Metadata> RegularFile::fresh_metadata() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return fail(system_error_text(errno));
  return metadata_of(st);
}

Result<size_t> RegularFile::read(char* buffer, size_t size) {
  if (read_hook_) (*read_hook_)();
  if (read_fault_ != 0) return fail(system_error_text(read_fault_));
  return read_full(fd_, buffer, size);
}

Result<size_t> RegularFile::read_once(char* buffer, size_t size) {
  if (read_fault_ != 0) return fail(system_error_text(read_fault_));
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

namespace {

// Calls `step(at, n)` (a read of up to n bytes to buffer + at, as read(2)
// answers) until `size` bytes or the end, retrying EINTR and short reads.
template <class Step>
Result<size_t> read_fully(size_t size, Step step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

Result<size_t> RegularFile::read_at(uint64_t offset, char* buffer, size_t size) {
  if (read_hook_) (*read_hook_)();
  if (read_fault_ != 0) return fail(system_error_text(read_fault_));
  return read_fully(size,
                    [&](size_t at, size_t n) { return ::pread(fd_, buffer + at, n, static_cast<off_t>(offset + at)); });
}

Result<size_t> read_full(int fd, char* buffer, size_t size) {
  return read_fully(size, [&](size_t at, size_t n) { return ::read(fd, buffer + at, n); });
}

void RegularFile::advise_sequential() { posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

Result<WholeFile> read_whole_file(const std::string& path, uint64_t limit, Links links) {
  auto file = RegularFile::open(path, links);
  if (!file) return fail(std::move(file.error()));
  constexpr size_t kChunk = 1 << 16;
  const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  const uint64_t expected = file->metadata().size;
  WholeFile out;
  std::string& content = out.content;
  for (;;) {
    // The metadata's size is only a hint for the first allocation.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(cap - content.size(), std::max<uint64_t>(kChunk, expected + 1)));
    if (want == 0) break;
    const size_t at = content.size();
    content.resize(at + want);
    auto got = file->read(content.data() + at, want);
    if (!got) return fail(std::move(got.error()));
    content.resize(at + *got);
    if (*got < want) break;
  }
  if (content.size() > limit) {
    out.over_limit = true;
    std::string().swap(content);
  }
  return out;
}

}  // namespace ordalis::platform
