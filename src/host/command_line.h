#pragma once
// The program's own options on its command line, "--help", "--version" and
// "--automation"; every other argument is the toolkit's, and one that is
// neither is refused.

#include <optional>

namespace ordalis::host {

// Answered before anything else, so they need no display and touch no
// file; the first of them on the line wins. nullopt when neither is given,
// else the exit status: 1 when standard output could not take the text.
std::optional<int> answer_info_option(int argc, char** argv);

// Whether "--automation" is on the line.
bool automation_asked(int argc, char** argv);

// After the toolkit has taken its own options out of the line: an option
// left that is not "--automation" is refused as the toolkit's programs
// refuse one, on standard error, with exit status 1. nullopt when every
// option is known.
std::optional<int> refuse_unknown_option(int argc, char** argv);

}  // namespace ordalis::host
