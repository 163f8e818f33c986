#pragma once
// Reading regular files: the one way every tool opens a file for its
// content. Only regular files are ever read: a FIFO, socket or device is
// refused at the open, so no read can hang or run forever.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/fs.h"

namespace ordalis::platform {

enum class Links {
  kRefuse,  // a link at the path is not opened (O_NOFOLLOW): walks and scans
  kFollow,  // a link stands for its target: a file the user named
};

// An open regular file, closed by its destructor. Move-only.
class RegularFile {
 public:
  // Opens with O_NONBLOCK (a FIFO cannot block the open) and checks the
  // open file with fstat: anything but a regular file fails with the
  // system text of EISDIR (a folder) or EINVAL (everything else). The
  // fault seam's kOpenRead is checked here, for every caller; a kReadFile
  // fault makes every read of the opened file fail, and a read hook runs
  // before each of its reads.
  static Result<RegularFile> open(const std::string& path, Links links = Links::kRefuse);
  // The same relative to an open folder; a link is never followed.
  static Result<RegularFile> open_at(FolderHandle folder, const char* name, std::string_view path_for_faults = {});
  // open_at for an entry a walk has just measured, without the fstat:
  // `known` stands for the metadata. Links are refused and the open cannot
  // block, but the entry may no longer be the regular file of that size:
  // the caller reads a bounded amount and holds the count it gets against
  // known.size, which a FIFO or device cannot match by chance.
  static Result<RegularFile> open_measured_at(FolderHandle folder, const char* name, const Metadata& known,
                                              std::string_view path_for_faults = {});
  // open_at for an entry a listing has just named as a regular file, when
  // only what is read counts: no fstat, metadata() is empty. Links are
  // refused and the open cannot block, but the entry may no longer be a
  // regular file: a caller that keeps anything of it asks
  // fresh_metadata(). Where the folder's file system reads short only at
  // the end of a file (OpenFolder::short_read_is_end), one read_once into
  // a buffer bigger than the file reads a small file whole.
  static Result<RegularFile> open_listed_at(FolderHandle folder, const char* name,
                                            std::string_view path_for_faults = {});

  RegularFile(RegularFile&& other) noexcept
      : fd_(other.fd_), meta_(other.meta_), read_fault_(other.read_fault_), read_hook_(std::move(other.read_hook_)) {
    other.fd_ = -1;
  }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The metadata the open's fstat saw.
  const Metadata& metadata() const { return meta_; }
  // The metadata as it is now (fstat again); fails with the system text.
  Result<Metadata> fresh_metadata() const;

  // Reads until `size` bytes or the end of the file, retrying EINTR and
  // short reads (network and FUSE file systems return short reads).
  // Answers the number of bytes read; fewer than `size` means the end.
  Result<size_t> read(char* buffer, size_t size);
  // One read(2) of up to `size` bytes, retrying EINTR only. A short count
  // is not taken for the end: a caller that knows the size stops there
  // without the read that would answer 0.
  Result<size_t> read_once(char* buffer, size_t size);
  // The same from `offset` on, leaving the read position where it is: for
  // formats read out of order (an index at the end, rows stored bottom up).
  Result<size_t> read_at(uint64_t offset, char* buffer, size_t size);

  // Tells the kernel the file will be read front to back, so read-ahead
  // grows when the page cache is cold. Worth it from about 1 MiB.
  void advise_sequential();

 private:
  RegularFile(int fd, const Metadata& meta) : fd_(fd), meta_(meta) {}
  // Takes an open descriptor (or -1 with errno set) and keeps it when it
  // is a regular file.
  static Result<RegularFile> from_fd(int fd);
  int fd_;
  Metadata meta_;
  int read_fault_ = 0;                                      // the fault seam's errno for reads, 0 when none
  std::shared_ptr<const std::function<void()>> read_hook_;  // the seam's read hook, null when none
};

// Reads from `fd` until `size` bytes or the end, retrying EINTR and short
// reads. Answers the number of bytes read. RegularFile::read is this.
Result<size_t> read_full(int fd, char* buffer, size_t size);

// A whole file's content, read with a limit.
struct WholeFile {
  std::string content;
  // More than `limit` bytes were there: `content` is then empty. Decided by
  // what was read (at most limit + 1 bytes), never by the size the metadata
  // claims, so a file that grew, or one under /proc that reports 0, is
  // caught too.
  bool over_limit = false;
};

// Opens `path` as RegularFile::open does and reads it whole, holding at
// most `limit` + 1 bytes at any time; a huge limit allocates nothing up
// front. Fails with the system text of the open or of a read.
Result<WholeFile> read_whole_file(const std::string& path, uint64_t limit, Links links);

}  // namespace ordalis::platform
