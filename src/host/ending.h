#pragma once
// The program's end. A logout, Ctrl-C in a terminal or a kill (SIGTERM,
// SIGINT, SIGHUP) ends it as 退出 does, and every end goes the same way:
// its jobs are cancelled and discard what they had half written.

#include <gtk/gtk.h>

namespace ordalis::host {

// Main thread, once, before the main loop runs: each of the three signals
// quits `app` from the loop, so the program ends with status 0.
void end_on_signals(GtkApplication* app);

// Main thread, once the main loop has returned: keeps a close-button choice
// made just before the end, cancels every job and waits for them at most
// kJobsEndBound, flushes the log and standard output, and ends the process
// with `code` without running static destructors, which a job still running
// past the bound could race.
[[noreturn]] void end_program(int code);

}  // namespace ordalis::host
