#include "host/command_line.h"

#include <cstdio>
#include <string_view>

namespace ordalis::host {

namespace {

constexpr std::string_view kAutomation = "--automation";

constexpr char kUsage[] =
    "Usage: varnelo-ordalis [--help | --version]\n"
    "\n"
    "Varnelo Ordalis: a desktop file toolbox (duplicates, similar images,\n"
    "checksums, folder comparison, disk usage, empty folders, junk clean-up,\n"
    "search, filename check, batch rename, organize, tree export) in one window.\n"
    "A second launch brings the running window forward.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Other options are the toolkit's (GTK), such as --display=DISPLAY.\n";

}  // namespace

std::optional<int> answer_info_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--help" && arg != "--version") continue;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
    } else {
      std::fputs("Varnelo Ordalis " ORDALIS_VERSION "\n", stdout);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  return std::nullopt;
}

bool automation_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kAutomation) return true;
  }
  return false;
}

std::optional<int> refuse_unknown_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == kAutomation) continue;
    std::fprintf(stderr,
                 "Unknown option %s\nRun \"varnelo-ordalis --help\" to see a full list of available command line "
                 "options.\n",
                 argv[i]);
    return 1;
  }
  return std::nullopt;
}

}  // namespace ordalis::host
