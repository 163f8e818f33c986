#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/gpu.h"

namespace ordalis::platform {

bool has_render_node() {
  DIR* dir = opendir("/dev/dri");
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (!std::string_view(entry->d_name).starts_with("renderD")) continue;
    found = access((std::string("/dev/dri/") + entry->d_name).c_str(), R_OK | W_OK) == 0;
    if (found) break;
  }
  closedir(dir);
  return found;
}

}  // namespace ordalis::platform
