#pragma once
// Which mount an entry belongs to. A bind mount shows one file system a
// second time under another folder with the same device number, so the
// device alone cannot tell that two paths are one file; the mount id can.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/fs.h"

namespace ordalis::platform {

// The mount of `path` (links followed when `follow_links`); nullopt when
// it cannot be read or the kernel does not report mount ids.
std::optional<uint64_t> mount_id_of(const std::string& path, bool follow_links);

struct MountedMetadata {
  Metadata meta;
  std::optional<uint64_t> mount_id;  // nullopt where the kernel does not report it
};

// lstat_path and the mount id in one call; fails as lstat_path does.
Result<MountedMetadata> lstat_with_mount(const std::string& path);
// The same relative to an open folder.
Result<MountedMetadata> lstat_at_with_mount(FolderHandle folder, const char* name);

}  // namespace ordalis::platform
