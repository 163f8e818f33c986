#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/fault.h"
#include "platform/fs_internal.h"
#include "platform/names.h"
#include "platform/walk.h"
#include "platform/walk_internal.h"

namespace ordalis::platform {

namespace {

struct Frame {
  DIR* dir;
  size_t path_len;  // the folder's own path in the shared buffer
  size_t depth;     // the depth of its entries
};

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::optional<Place> place_at(int dir_fd, const char* name, int flags) {
  struct statx sx;
  if (statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return std::nullopt;
  Place p{makedev(sx.stx_dev_major, sx.stx_dev_minor), std::nullopt};
  if (sx.stx_mask & STATX_MNT_ID) p.mount = sx.stx_mnt_id;
  return p;
}

std::optional<Place> place_of(int fd) { return place_at(fd, "", AT_EMPTY_PATH); }

std::string root_probe_path(const std::string& root, bool follow_root_link) {
  if (follow_root_link) return root;
  size_t end = root.size();
  while (end > 1 && root[end - 1] == '/') --end;
  return root.substr(0, end);
}

int open_child_dir(int parent_fd, const char* name, const std::string& path) {
  if (int e = injected_fault(FaultOp::kListDir, path)) {
    errno = e;
    return -1;
  }
  return openat(parent_fd, name, kDirOpenFlags);
}

ChildKind classify_child_dir(int parent_fd, const char* name, const std::string& path, const Place& root,
                             int* fd_out, int* errno_out) {
  *fd_out = -1;
  *errno_out = 0;
  // Opened before anyone sees the entry, so that the device check looks
  // at the very folder that would be entered.
  const int fd = open_child_dir(parent_fd, name, path);
  if (fd >= 0) {
    if (place_of(fd) != root) {
      close(fd);
      return ChildKind::kLink;
    }
    *fd_out = fd;
    return ChildKind::kDir;
  }
  *errno_out = errno;
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ChildKind::kGone;
  // Replaced since the listing: report what is there now.
  if (S_ISLNK(st.st_mode)) return ChildKind::kLink;
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? ChildKind::kRegular : ChildKind::kOther;
  if (place_at(parent_fd, name, AT_SYMLINK_NOFOLLOW).value_or(Place{st.st_dev, std::nullopt}) != root) {
    return ChildKind::kLink;
  }
  return ChildKind::kDir;  // a folder we may enter but could not open: reported when entered
}

struct TreeWalker::State {
  std::string root;
  WalkOptions options;
  WalkErrorHandler on_error;

  std::string path;
  std::vector<Frame> frames;
  Place root_place{};
  WalkEntry entry{};
  bool started = false;
  bool ended = false;
  WalkOutcome outcome = WalkOutcome::kDone;
  // The folder answered last, still to be entered on the next call.
  bool pending = false;
  bool pending_skipped = false;
  int pending_fd = -1;
  int pending_errno = 0;
  size_t pending_depth = 0;

  ~State() {
    if (pending_fd >= 0) close(pending_fd);
    for (Frame& f : frames) closedir(f.dir);
  }

  void report(std::string_view at, int errnum) const {
    if (on_error) on_error(at, errnum);
  }

  void end(WalkOutcome how) {
    ended = true;
    outcome = how;
  }

  bool cancelled() const { return options.cancel != nullptr && options.cancel->is_set(); }

  // Enters (or not) the folder answered last.
  void settle_pending() {
    if (!pending) return;
    pending = false;
    const int fd = pending_fd;
    pending_fd = -1;
    if (pending_skipped) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) {
      report(path, pending_errno);
      return;
    }
    if (DIR* d = fdopendir(fd)) {
      frames.push_back({d, path.size(), pending_depth});
    } else {
      report(path, errno);
      close(fd);
    }
  }

  const WalkEntry* first();
  const WalkEntry* following();
};

const WalkEntry* TreeWalker::State::first() {
  started = true;
  if (cancelled()) {
    end(WalkOutcome::kCancelled);
    return nullptr;
  }
  if (names_no_file(root)) {
    report(root, ENOENT);
    end(WalkOutcome::kDone);
    return nullptr;
  }
  path = root;
  const std::string_view root_name = last_component(root).value_or(std::string_view(root));

  const std::string probe = root_probe_path(root, options.follow_root_link);
  const PathAt at(probe);
  struct stat st;
  EntryKind root_kind;
  int e = at.error();
  if (e == 0 && fstatat(at.dir(), at.name(), &st, options.follow_root_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    root_kind = S_ISDIR(st.st_mode) ? EntryKind::kDir : S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
  } else {
    if (e == 0) e = errno;
    // A dangling link as the root is still an entry: a link.
    struct stat lst;
    if (at.error() == 0 && options.follow_root_link && fstatat(at.dir(), at.name(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(lst.st_mode)) {
      st = lst;
      root_kind = EntryKind::kLink;
    } else {
      report(root, e);
      end(WalkOutcome::kDone);
      return nullptr;
    }
  }
  entry = WalkEntry{path, root_name, 0, root_kind, S_ISREG(st.st_mode), -1};
  if (root_kind != EntryKind::kDir) return &entry;

  int root_fd;
  if (int fault = injected_fault(FaultOp::kListDir, root)) {
    root_fd = -1;
    errno = fault;
  } else {
    root_fd = openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options.follow_root_link ? 0 : O_NOFOLLOW));
  }
  pending = true;
  pending_skipped = false;
  pending_fd = root_fd;
  pending_errno = root_fd < 0 ? errno : 0;
  pending_depth = 1;
  if (root_fd >= 0) {
    struct stat root_st;
    if (fstat(root_fd, &root_st) == 0) {
      root_place = place_of(root_fd).value_or(Place{root_st.st_dev, std::nullopt});
    } else {
      pending_errno = errno;
      close(root_fd);
      pending_fd = -1;
    }
  }
  return &entry;
}

const WalkEntry* TreeWalker::State::following() {
  settle_pending();
  while (!frames.empty()) {
    if (cancelled()) {
      end(WalkOutcome::kCancelled);
      return nullptr;
    }
    const Frame top = frames.back();
    errno = 0;
    const dirent* ent = readdir(top.dir);
    if (ent == nullptr) {
      if (errno != 0) {
        path.resize(top.path_len);
        report(path, errno);
      }
      closedir(top.dir);
      frames.pop_back();
      continue;
    }
    const char* name = ent->d_name;
    if (is_dot_or_dotdot(name)) continue;
    if (options.skip_hidden && is_hidden_name(name)) continue;

    path.resize(top.path_len);
    if (path.empty() || path.back() != '/') path.push_back('/');
    const size_t name_at = path.size();
    path.append(name);
    const int parent_fd = dirfd(top.dir);

    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat est;
      if (fstatat(parent_fd, name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = IFTODT(est.st_mode);
    }
    EntryKind kind = EntryKind::kOther;
    bool is_regular = false;
    switch (type) {
      case DT_DIR: kind = EntryKind::kDir; break;
      case DT_LNK: kind = EntryKind::kLink; break;
      case DT_REG: is_regular = true; break;
      default: break;
    }
    if (kind == EntryKind::kDir) {
      int fd, err;
      switch (classify_child_dir(parent_fd, name, path, root_place, &fd, &err)) {
        case ChildKind::kGone: continue;
        case ChildKind::kLink: kind = EntryKind::kLink; break;
        case ChildKind::kRegular: kind = EntryKind::kOther; is_regular = true; break;
        case ChildKind::kOther: kind = EntryKind::kOther; break;
        case ChildKind::kDir:
          pending = true;
          pending_skipped = false;
          pending_fd = fd;
          pending_errno = err;
          pending_depth = top.depth + 1;
          break;
      }
    }
    entry = WalkEntry{path, std::string_view(path).substr(name_at), top.depth, kind, is_regular, parent_fd};
    return &entry;
  }
  end(WalkOutcome::kDone);
  return nullptr;
}

TreeWalker::TreeWalker(std::string root, WalkOptions options, WalkErrorHandler on_error)
    : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  state_->options = options;
  state_->on_error = std::move(on_error);
}

TreeWalker::~TreeWalker() = default;

const WalkEntry* TreeWalker::next() {
  State& s = *state_;
  if (s.ended) return nullptr;
  const WalkEntry* e = s.started ? s.following() : s.first();
  return e;
}

void TreeWalker::skip_current() { state_->pending_skipped = true; }

void TreeWalker::stop() {
  if (!state_->ended) state_->end(WalkOutcome::kStopped);
}

WalkOutcome TreeWalker::outcome() const { return state_->outcome; }

WalkOutcome walk_tree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
                      const WalkErrorHandler& on_error) {
  TreeWalker walker(root, options, on_error);
  while (const WalkEntry* e = walker.next()) {
    switch (visit(*e)) {
      case WalkControl::kContinue: break;
      case WalkControl::kSkip: walker.skip_current(); break;
      case WalkControl::kStop: walker.stop(); break;
    }
  }
  return walker.outcome();
}

}  // namespace ordalis::platform
