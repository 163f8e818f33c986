#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fault.h"
#include "platform/fs_internal.h"
#include "platform/names.h"
#include "platform/walk/walk.h"
#include "platform/walk/walk_internal.h"

namespace ordalis::platform {

namespace {

// What is left of a folder's listing once the folder has been closed to
// stay within kMaxOpenFolders: read to its end before the close.
struct Held {
  std::string names;                                        // each followed by a NUL
  std::vector<std::pair<uint32_t, unsigned char>> entries;  // where a name starts, and its d_type
  size_t at = 0;
};

// A folder being listed.
struct Frame {
  std::unique_ptr<FolderReader> reader;  // while its listing comes from the system
  int fd = -1;                           // the open folder; -1 while it is closed
  size_t path_len;                       // the folder's own path in the shared buffer
  size_t name_at;                        // where its name starts there (unused for the root)
  size_t depth;                          // the depth of its entries
  dev_t device = 0;                      // which folder to open again once closed (looked up as it closes)
  ino_t inode = 0;
  int error = 0;  // its listing broke off
  std::unique_ptr<Held> held;
};

// How many folders one walk holds open at most, whatever the depth.
constexpr size_t kMaxOpenFolders = 32;

}  // namespace

struct TreeWalker::State {
  std::string root;
  WalkRules rules;

  std::string path;
  std::string_view root_name;
  std::vector<Frame> frames;
  // Frames [1, first_open) are closed; the root's and every later one are
  // open.
  size_t first_open = 1;
  MountRule rule;
  WalkEntry entry{};
  bool started = false;
  bool ended = false;
  WalkOutcome outcome = WalkOutcome::kDone;
  // The folder answered last, still to be entered on the next call.
  int pending = -1;
  size_t pending_depth = 0;
  size_t pending_name_at = 0;
  bool skip = false;  // skip_current() since the last step

  ~State() {
    if (pending >= 0) close(pending);
    for (Frame& f : frames) close_frame(f);
  }

  static void close_frame(Frame& f) {
    f.reader.reset();
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
  }

  void end(WalkOutcome how) {
    ended = true;
    outcome = how;
  }

  bool cancelled() const { return rules.cancel != nullptr && rules.cancel->is_set(); }

  // The next name of a folder's listing and its d_type; null at its end
  // (`error` set when it broke off).
  static const char* next_name(Frame& f, unsigned char* type) {
    if (f.held) {
      Held& h = *f.held;
      if (h.at == h.entries.size()) return nullptr;
      const auto [at, t] = h.entries[h.at++];
      *type = t;
      return h.names.data() + at;
    }
    const char* name = f.reader->next(type);
    if (name == nullptr && f.reader->error() != 0) f.error = f.reader->error();
    return name;
  }

  // Closes a folder above the deepest ones, keeping what is left of its
  // listing and what tells the very folder when it is opened again.
  static void set_aside(Frame& f) {
    if (f.reader) {
      auto held = std::make_unique<Held>();
      unsigned char type;
      while (const char* name = next_name(f, &type)) {
        held->entries.emplace_back(static_cast<uint32_t>(held->names.size()), type);
        held->names.append(name, std::strlen(name) + 1);
      }
      f.held = std::move(held);
      struct stat st;
      if (fstat(f.fd, &st) == 0) {
        f.device = st.st_dev;
        f.inode = st.st_ino;
      }
    }
    close_frame(f);
  }

  static bool is_folder(int fd, const Frame& f) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode;
  }

  // Opens a closed folder again as the walk returns to it from `child_fd`,
  // the sub-folder it leaves: through its "..", else by its path; either
  // way only the very folder that was closed. When that fails, its
  // listing ends there, broken off.
  void reopen(Frame& f, int child_fd) {
    int fd = child_fd >= 0 ? openat(child_fd, "..", kDirOpenFlags) : -1;
    if (fd >= 0 && !is_folder(fd, f)) {
      close(fd);
      fd = -1;
    }
    int err = ENOENT;
    if (fd < 0) {
      fd = open_path_at(path.substr(0, f.path_len), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        err = errno;
      } else if (!is_folder(fd, f)) {
        close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      f.error = err;
      f.held->at = f.held->entries.size();
      return;
    }
    f.fd = fd;
  }

  // Enters (or not) the folder answered last, closing the oldest open one
  // below the root when that makes too many.
  void settle_pending(bool skipped) {
    if (pending < 0) return;
    const int fd = pending;
    pending = -1;
    if (skipped) {
      close(fd);
      return;
    }
    Frame f;
    f.reader = std::make_unique<FolderReader>(fd, path);
    f.fd = fd;
    f.path_len = path.size();
    f.name_at = pending_name_at;
    f.depth = pending_depth;
    frames.push_back(std::move(f));
    // One more may be opened before this one is listed: the next pending.
    while (frames.size() - first_open + 1 > kMaxOpenFolders - 1) set_aside(frames[first_open++]);
  }

  const WalkEntry* first();
  const WalkEntry* following(bool skipped);
};

const WalkEntry* TreeWalker::State::first() {
  started = true;
  if (cancelled()) {
    end(WalkOutcome::kCancelled);
    return nullptr;
  }
  path = root;
  root_name = last_component(root).value_or(std::string_view(root));
  entry = WalkEntry{path, root_name, 0, EntryKind::kOther, false, {}};
  if (names_no_file(root)) {
    entry.error = ENOENT;
    return &entry;
  }

  const std::string probe = root_probe_path(root, rules.follow_root_link);
  const PathAt at(probe);
  struct stat st;
  EntryKind root_kind;
  int e = at.error();
  if (e == 0 && fstatat(at.dir(), at.name(), &st, rules.follow_root_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    root_kind = S_ISDIR(st.st_mode) ? EntryKind::kDir : S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
  } else {
    if (e == 0) e = errno;
    // A dangling link as the root is still an entry: a link.
    struct stat lst;
    if (at.error() == 0 && rules.follow_root_link && fstatat(at.dir(), at.name(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(lst.st_mode)) {
      st = lst;
      root_kind = EntryKind::kLink;
    } else {
      entry.error = e;
      return &entry;
    }
  }
  entry.kind = root_kind;
  entry.is_regular = S_ISREG(st.st_mode);
  if (root_kind != EntryKind::kDir) return &entry;

  int root_fd;
  raise_injected_out_of_memory(root);
  if (int fault = injected_fault(FaultOp::kListDir, root)) {
    root_fd = -1;
    errno = fault;
  } else {
    root_fd =
        openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rules.follow_root_link ? 0 : O_NOFOLLOW));
  }
  if (root_fd >= 0) {
    if (auto place = place_of(root_fd)) {
      rule = MountRule(root_fd, *place);
    } else {
      const int err = errno;
      close(root_fd);
      root_fd = -1;
      errno = err;
    }
  }
  if (root_fd < 0) entry.error = errno;
  pending = root_fd;
  pending_depth = 1;
  return &entry;
}

const WalkEntry* TreeWalker::State::following(bool skipped) {
  settle_pending(skipped);
  while (!frames.empty()) {
    if (cancelled()) {
      end(WalkOutcome::kCancelled);
      return nullptr;
    }
    Frame& top = frames.back();
    unsigned char type;
    const char* name = next_name(top, &type);
    if (name == nullptr) {
      path.resize(top.path_len);
      const std::string_view own = frames.size() == 1 ? root_name : std::string_view(path).substr(top.name_at);
      entry = WalkEntry{path, own, top.depth - 1, EntryKind::kDir, false, {}, top.error, true};
      if (frames.size() > 1) {
        Frame& parent = frames[frames.size() - 2];
        if (parent.fd < 0) {
          reopen(parent, top.fd);
          first_open = frames.size() - 2;
        }
      }
      close_frame(top);
      frames.pop_back();
      if (first_open > frames.size()) first_open = std::max<size_t>(frames.size(), 1);
      return &entry;
    }
    if (rules.skip_hidden && is_hidden_name(name)) continue;

    path.resize(top.path_len);
    if (path.empty() || path.back() != '/') path.push_back('/');
    const size_t name_at = path.size();
    path.append(name);
    const int parent_fd = top.fd;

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
    int error = 0;
    if (kind == EntryKind::kDir) {
      int fd, err;
      switch (classify_child_dir(parent_fd, path.c_str() + name_at, path, rule, &fd, &err)) {
        case ChildKind::kGone: continue;
        case ChildKind::kLink: kind = EntryKind::kLink; break;
        case ChildKind::kRegular:
          kind = EntryKind::kOther;
          is_regular = true;
          break;
        case ChildKind::kOther: kind = EntryKind::kOther; break;
        case ChildKind::kDir:
          if (fd < 0) error = err;
          pending = fd;
          pending_depth = top.depth + 1;
          pending_name_at = name_at;
          break;
      }
    }
    entry = WalkEntry{path, std::string_view(path).substr(name_at), top.depth, kind, is_regular, handle_of(parent_fd),
                      error};
    return &entry;
  }
  end(WalkOutcome::kDone);
  return nullptr;
}

TreeWalker::TreeWalker(std::string root, WalkRules rules) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  state_->rules = rules;
}

TreeWalker::~TreeWalker() = default;

const WalkEntry* TreeWalker::next() {
  State& s = *state_;
  if (s.ended) return nullptr;
  const bool skipped = s.skip;
  s.skip = false;
  return s.started ? s.following(skipped) : s.first();
}

void TreeWalker::skip_current() { state_->skip = true; }

void TreeWalker::stop() {
  if (!state_->ended) state_->end(WalkOutcome::kStopped);
}

WalkOutcome TreeWalker::outcome() const { return state_->outcome; }

WalkOutcome walk_tree(const std::string& root, const WalkRules& rules, const WalkVisitor& visit) {
  TreeWalker walker(root, rules);
  while (const WalkEntry* e = walker.next()) {
    switch (visit(*e)) {
      case WalkControl::kContinue: break;
      case WalkControl::kSkip:
        if (!e->leave) walker.skip_current();
        break;
      case WalkControl::kStop: walker.stop(); break;
    }
  }
  return walker.outcome();
}

}  // namespace ordalis::platform
