#include "platform/system_folders.h"

namespace ordalis::platform {

namespace {

// Configuration, boot files, the kernel's own trees, the libraries (links
// into /usr on merged systems, real folders on others), package state and
// snaps. /usr, /bin, /sbin and /dev are in every tool's list already; they
// stand here too so this list holds on its own.
constexpr std::string_view kSystemFolders[] = {
    "/usr", "/bin", "/sbin",  "/etc",   "/boot",   "/proc",    "/sys",  "/run",
    "/dev", "/lib", "/lib32", "/lib64", "/libx32", "/var/lib", "/snap",
};

}  // namespace

std::span<const std::string_view> system_folders() { return kSystemFolders; }

}  // namespace ordalis::platform
