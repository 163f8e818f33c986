#pragma once
// The per-user folders of the program: where its one setting and its log
// live. Both follow the XDG base directories, named by the identifier.

#include <optional>
#include <string>
#include <string_view>

namespace ordalis::platform {

inline constexpr std::string_view kAppIdentifier = "com.quorlin.app";

// $XDG_CONFIG_HOME/com.quorlin.app (default ~/.config); nullopt when neither
// that variable (absolute) nor a home folder can be had. Nothing is created.
std::optional<std::string> app_config_dir();

// $XDG_DATA_HOME/com.quorlin.app/logs (default ~/.local/share); nullopt as
// above. Nothing is created.
std::optional<std::string> app_log_dir();

}  // namespace ordalis::platform
