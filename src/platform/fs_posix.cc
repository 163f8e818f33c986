#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/text.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace ordalis::platform {

std::string system_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: answers a pointer that may or may not be `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  std::string out(trim_white_space(text));
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

bool names_no_file(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<std::string> name_length_refusal(uint64_t bytes) {
  if (bytes <= kNameMaxBytes) return std::nullopt;
  return system_error_text(ENAMETOOLONG);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!dir.empty() && dir.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

std::string_view without_trailing_separators(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  std::string_view trimmed = without_trailing_separators(path);
  if (trimmed.empty()) return std::nullopt;
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return trimmed;
  return trimmed.substr(slash + 1);
}

std::optional<std::string_view> parent_path(std::string_view path) {
  std::string_view trimmed = without_trailing_separators(path);
  if (trimmed.empty()) return std::nullopt;
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view parent = without_trailing_separators(trimmed.substr(0, slash));
  // "/a" and "//a" have the root as their parent.
  if (parent.empty()) return trimmed.substr(0, 1);
  return parent;
}

std::vector<std::string_view> named_components(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") out.push_back(part);
    at = end + 1;
  }
  return out;
}

namespace {

// The components joined by "/", after a "/" of their own when absolute.
std::string joined(std::span<const std::string_view> parts, bool absolute) {
  std::string out(absolute ? "/" : "");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::string lexically_normal(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t kept_dotdots = 0;  // leading ".." of a relative path
  for (const std::string_view part : named_components(path)) {
    if (part == "..") {
      if (parts.size() > kept_dotdots) {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
        ++kept_dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string(absolute ? "/" : path.empty() ? "" : ".");
  return joined(parts, absolute);
}

std::optional<SharedFolder> split_at_shared_folder(std::string_view from, std::string_view to) {
  const bool absolute = from.starts_with('/');
  if (absolute != to.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> from_parts = named_components(from);
  std::vector<std::string_view> to_parts = named_components(to);
  SharedFolder out;
  if (!from_parts.empty()) {
    out.from_name = from_parts.back();
    from_parts.pop_back();
  }
  if (!to_parts.empty()) {
    out.to_name = to_parts.back();
    to_parts.pop_back();
  }
  const size_t shared =
      std::mismatch(from_parts.begin(), from_parts.end(), to_parts.begin(), to_parts.end()).first - from_parts.begin();
  const std::span<const std::string_view> f(from_parts), t(to_parts);
  out.base = shared == 0 && !absolute ? "." : joined(f.first(shared), absolute);
  out.from_folder = joined(f.subspan(shared), false);
  out.to_folder = joined(t.subspan(shared), false);
  return out;
}

namespace {

Result<Metadata> stat_with(const std::string& path, int flags) {
  return at_entry(path, FaultOp::kStat, [flags](int dir, const char* name) -> Result<Metadata> {
    struct stat st;
    if (fstatat(dir, name, &st, flags) != 0) return fail(system_error_text(errno));
    return metadata_of(st);
  });
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

namespace {

// One pass over a folder's listing; `each(fd, entry)` sees every entry
// whose kind could be read.
template <class Each>
Result<void> for_each_entry(const std::string& path, Each each) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kListDir, path)) return fail(system_error_text(e));
  const int dir_fd = open_path_at(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(system_error_text(errno));
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(dir_fd));
  if (!dir) {
    const int e = errno;
    close(dir_fd);
    return fail(system_error_text(e));
  }
  const int fd = dirfd(dir.get());
  const int read_fault = injected_fault(FaultOp::kReadDir, path);
  size_t delivered = 0;
  for (;;) {
    errno = 0;
    const dirent* ent = nullptr;
    if (read_fault != 0 && delivered > 0) {
      errno = read_fault;
    } else {
      ent = readdir(dir.get());
    }
    // A listing that breaks off part-way (a damaged folder, a network
    // share gone away) still answers what it read before the break, so
    // an error here ends the listing like its end does.
    if (ent == nullptr) return {};
    const char* name = ent->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry e{name, EntryKind::kOther, false};
    switch (ent->d_type) {
      case DT_DIR: e.kind = EntryKind::kDir; break;
      case DT_LNK: e.kind = EntryKind::kLink; break;
      case DT_REG: e.is_regular = true; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Metadata m = metadata_of(st);
        e.kind = m.kind;
        e.is_regular = m.is_regular;
        break;
      }
      default: break;
    }
    each(fd, std::move(e));
    ++delivered;
  }
}

}  // namespace

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  std::vector<DirEntry> entries;
  auto done = for_each_entry(path, [&](int, DirEntry&& e) { entries.push_back(std::move(e)); });
  if (!done) return fail(std::move(done.error()));
  return entries;
}

Result<std::vector<SizedDirEntry>> list_directory_sized(const std::string& path, bool with_sizes) {
  std::vector<SizedDirEntry> entries;
  auto done = for_each_entry(path, [&](int fd, DirEntry&& e) {
    uint64_t size = 0;
    struct stat st;
    if (with_sizes && e.kind != EntryKind::kDir && fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_size > 0) {
      size = static_cast<uint64_t>(st.st_size);
    }
    entries.push_back({std::move(e), size});
  });
  if (!done) return fail(std::move(done.error()));
  return entries;
}

Result<Metadata> stat_path(const std::string& path) { return stat_with(path, 0); }

namespace {

bool exists_with(const std::string& path, int flags) {
  if (names_no_file(path) || injected_fault(FaultOp::kStat, path) != 0) return false;
  const PathAt at(path);
  struct stat st;
  return at.error() == 0 && fstatat(at.dir(), at.name(), &st, flags) == 0;
}

}  // namespace

bool path_exists(const std::string& path) { return exists_with(path, 0); }

bool entry_exists(const std::string& path) { return exists_with(path, AT_SYMLINK_NOFOLLOW); }

Result<Metadata> lstat_path(const std::string& path) { return stat_with(path, AT_SYMLINK_NOFOLLOW); }

Result<Metadata> lstat_at(FolderHandle folder, const char* name, std::string_view path_for_faults) {
  if (!path_for_faults.empty()) {
    if (int e = injected_fault(FaultOp::kStat, path_for_faults)) return fail(system_error_text(e));
  }
  struct stat st;
  if (fstatat(fd_of(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(system_error_text(errno));
  return metadata_of(st);
}

}  // namespace ordalis::platform
