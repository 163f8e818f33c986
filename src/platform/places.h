#pragma once
// The places a file browser offers as shortcuts.

#include <string>
#include <vector>

namespace ordalis::platform {

// $HOME when it is an absolute path in valid UTF-8; else the password
// database's home folder when it is absolute; else "/".
std::string home_dir();

enum class UserFolder { kDesktop, kDocuments, kDownloads };

// The XDG user folder of the user whose home is `home` (home_dir(), found
// once by the caller for all the places it offers): the configured folder
// when one is set as an absolute path and read against that same home,
// else the fixed English name ("Desktop", "Documents", "Downloads") joined
// to `home`. So every place is absolute and lies where `home` says, also
// when $HOME is empty or not UTF-8. Nothing checks that it exists.
std::string user_folder(UserFolder which, const std::string& home);

// "/" first, then the mount points under /media, /run/media and /mnt (the
// volumes a user would pick), in byte order, each only when its metadata
// can be read.
std::vector<std::string> mounted_volumes();

// The mount points named by a mountinfo text (the format of
// /proc/self/mountinfo), with their octal escapes undone, in its order.
std::vector<std::string> mount_points_of(std::string_view mountinfo);

}  // namespace ordalis::platform
