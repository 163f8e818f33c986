#pragma once
// The empty-folder finder: every folder below a root that holds nothing
// that counts, directly or anywhere below it. Links count as nothing and
// are never entered (a folder where another file system is mounted is no
// link: it counts as content); with skip_hidden, hidden entries count as
// nothing and are not entered either. A folder that cannot be listed (or
// not to its end) counts as holding something, so neither it nor any
// folder above it is offered. The finder changes nothing on disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

// A progress report goes out whenever the step count reaches a multiple of
// this; every folder is two steps, one on entering and one on leaving it.
inline constexpr uint64_t kEmptyProgressStep = 256;

// The empty folders below `root` (a folder, or a link to one), the root
// itself never, as page texts: `root_text` (the root as the page sent it)
// joined with the names below it. Deepest first, folders of one depth in
// byte order of their text; none when the root is no folder (or is gone)
// by the time the scan runs. Fails only cancelled (fail_cancelled), when
// `cancel` is found set before a step.
Result<std::vector<std::string>> scan_empty_folders(const std::string& root, std::string_view root_text,
                                                    bool skip_hidden, const CancelFlag& cancel,
                                                    const ProgressCallback& progress);

}  // namespace ordalis
