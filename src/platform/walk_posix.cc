#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/fault.h"
#include "platform/walk.h"

namespace ordalis::platform {

namespace {

struct Frame {
  DIR* dir;
  size_t path_len;  // the folder's own path in the shared buffer
  size_t depth;     // the depth of its entries
};

// Closes whatever is still open when the walk ends early.
struct FrameStack {
  std::vector<Frame> frames;
  ~FrameStack() {
    for (Frame& f : frames) closedir(f.dir);
  }
};

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Where a folder lives: its device, and its mount where the kernel says.
// A bind mount shows a file system a second time with the same device, so
// only the mount tells that a folder below the root belongs elsewhere.
struct Place {
  dev_t device;
  std::optional<uint64_t> mount;
  bool operator==(const Place& o) const {
    return device == o.device && (!mount || !o.mount || *mount == *o.mount);
  }
};

std::optional<Place> place_at(int dir_fd, const char* name, int flags) {
  struct statx sx;
  if (statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return std::nullopt;
  Place p{makedev(sx.stx_dev_major, sx.stx_dev_minor), std::nullopt};
  if (sx.stx_mask & STATX_MNT_ID) p.mount = sx.stx_mnt_id;
  return p;
}

std::optional<Place> place_of(int fd) { return place_at(fd, "", AT_EMPTY_PATH); }

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a folder below the root without following a link; a fault armed
// for its path fails it as the OS would.
int open_child_dir(int parent_fd, const char* name, const std::string& path) {
  if (int e = injected_fault(FaultOp::kListDir, path)) {
    errno = e;
    return -1;
  }
  return openat(parent_fd, name, kDirOpenFlags);
}

}  // namespace

bool walk_tree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
               const WalkErrorHandler& on_error) {
  auto report = [&](std::string_view path, int errnum) {
    if (on_error) on_error(path, errnum);
  };
  if (names_no_file(root)) {
    report(root, ENOENT);
    return true;
  }

  std::string path = root;
  const std::string_view root_name = last_component(root).value_or(std::string_view(root));

  struct stat st;
  EntryKind root_kind;
  if (fstatat(AT_FDCWD, root.c_str(), &st, options.follow_root_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    root_kind = S_ISDIR(st.st_mode) ? EntryKind::kDir
                : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                      : EntryKind::kOther;
  } else {
    const int e = errno;
    // A dangling link as the root is still an entry: a link.
    struct stat lst;
    if (options.follow_root_link && fstatat(AT_FDCWD, root.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(lst.st_mode)) {
      st = lst;
      root_kind = EntryKind::kLink;
    } else {
      report(root, e);
      return true;
    }
  }

  const WalkEntry root_entry{path, root_name, 0, root_kind, S_ISREG(st.st_mode), -1};
  const WalkControl root_control = visit(root_entry);
  if (root_control == WalkControl::kStop) return false;
  if (root_kind != EntryKind::kDir || root_control == WalkControl::kSkip) return true;

  int root_fd;
  if (int e = injected_fault(FaultOp::kListDir, root)) {
    root_fd = -1;
    errno = e;
  } else {
    root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                     (options.follow_root_link ? 0 : O_NOFOLLOW));
  }
  if (root_fd < 0) {
    report(root, errno);
    return true;
  }
  struct stat root_st;
  if (fstat(root_fd, &root_st) != 0) {
    report(root, errno);
    close(root_fd);
    return true;
  }
  const Place root_place = place_of(root_fd).value_or(Place{root_st.st_dev, std::nullopt});

  FrameStack stack;
  if (DIR* d = fdopendir(root_fd)) {
    stack.frames.push_back({d, path.size(), 1});
  } else {
    report(root, errno);
    close(root_fd);
    return true;
  }

  while (!stack.frames.empty()) {
    const Frame top = stack.frames.back();
    errno = 0;
    const dirent* ent = readdir(top.dir);
    if (ent == nullptr) {
      if (errno != 0) {
        path.resize(top.path_len);
        report(path, errno);
      }
      closedir(top.dir);
      stack.frames.pop_back();
      continue;
    }
    const char* name = ent->d_name;
    if (is_dot_or_dotdot(name)) continue;

    path.resize(top.path_len);
    if (path.empty() || path.back() != '/') path.push_back('/');
    const size_t name_at = path.size();
    path.append(name);
    const int parent_fd = dirfd(top.dir);

    EntryKind kind = EntryKind::kOther;
    bool is_regular = false;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat est;
      if (fstatat(parent_fd, name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = IFTODT(est.st_mode);
    }
    switch (type) {
      case DT_DIR: kind = EntryKind::kDir; break;
      case DT_LNK: kind = EntryKind::kLink; break;
      case DT_REG: is_regular = true; break;
      default: break;
    }

    int child_fd = -1;
    int open_errno = 0;
    if (kind == EntryKind::kDir) {
      // Opened before the visit so that the device check looks at the very
      // folder that would be entered.
      child_fd = open_child_dir(parent_fd, name, path);
      if (child_fd >= 0) {
        if (place_of(child_fd) != root_place) {
          close(child_fd);
          child_fd = -1;
          kind = EntryKind::kLink;
        }
      } else {
        open_errno = errno;
        struct stat cst;
        if (fstatat(parent_fd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (!S_ISDIR(cst.st_mode)) {
          // Replaced since the listing: report what is there now.
          kind = S_ISLNK(cst.st_mode) ? EntryKind::kLink : EntryKind::kOther;
          is_regular = S_ISREG(cst.st_mode);
        } else if (place_at(parent_fd, name, AT_SYMLINK_NOFOLLOW).value_or(Place{cst.st_dev, std::nullopt}) !=
                   root_place) {
          kind = EntryKind::kLink;
        }
      }
    }

    const WalkEntry entry{path, std::string_view(path).substr(name_at), top.depth, kind, is_regular,
                          parent_fd};
    const WalkControl control = visit(entry);
    if (control == WalkControl::kStop) {
      if (child_fd >= 0) close(child_fd);
      return false;
    }
    if (kind != EntryKind::kDir) continue;
    if (control == WalkControl::kSkip) {
      if (child_fd >= 0) close(child_fd);
      continue;
    }
    if (child_fd < 0) {
      report(path, open_errno);
      continue;
    }
    if (DIR* d = fdopendir(child_fd)) {
      stack.frames.push_back({d, path.size(), top.depth + 1});
    } else {
      report(path, errno);
      close(child_fd);
    }
  }
  return true;
}

}  // namespace ordalis::platform
