#pragma once
// The log: standard output and one file of at most 40,000 bytes in the log
// folder, at level Info. It carries the records of the toolkit and the web
// view (GLib's log) and the window host's own, none of the tools'.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ordalis::host {

inline constexpr size_t kMaxLogFileBytes = 40'000;

// Fails with a description when the log file cannot be opened. Only a
// regular file is taken: a link at the log's path is not followed and a
// FIFO, socket or device there is refused at once, without waiting on it.
// The file is held open; when it is full it is emptied through that same
// descriptor, so whatever takes the path later is never touched.
Result<void> start_logging();

// One record of the window host at level Error, or Info.
void log_error(std::string_view text);
void log_info(std::string_view text);

void flush_logging();

}  // namespace ordalis::host
