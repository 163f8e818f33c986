#pragma once
// The log: standard output and one file of at most 40,000 bytes in the log
// folder, at level Info. It carries the records of the toolkit and the web
// view (GLib's log), not records of our own.

#include <string>

#include "base/result.h"

namespace ordalis::host {

inline constexpr size_t kMaxLogFileBytes = 40'000;

// Fails with a description when the log file cannot be opened.
Result<void> start_logging();

void flush_logging();

}  // namespace ordalis::host
