#include "platform/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ordalis::platform {

namespace {

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/') {
    return pw->pw_dir;
  }
  return std::nullopt;
}

// A relative value of an XDG variable is invalid and ignored, as the base
// directory rules require.
std::optional<std::string> xdg_dir(const char* variable, std::string_view home_relative) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (!home->ends_with('/')) home->push_back('/');
  return *home + std::string(home_relative);
}

}  // namespace

std::optional<std::string> app_config_dir() {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base + "/" + std::string(kAppIdentifier);
}

std::optional<std::string> app_log_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base + "/" + std::string(kAppIdentifier) + "/logs";
}

}  // namespace ordalis::platform
