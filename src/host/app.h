#pragma once
// The desktop program's entry: start-up, the single instance, the window
// "main" with its web view, and the event loop.

namespace ordalis::host {

// Runs the program to its end and gives the exit code: 0 after a quit or a
// hand-over to the running instance, 101 when start-up fails (with one
// message on the error stream). "--help" and "--version" print their text
// and give 0 at once, before any display or file is touched; arguments
// other than those and "--automation" are the toolkit's, and an option the
// toolkit does not know either gives 1 (command_line.h). "--automation"
// runs a non-unique instance whose web view a WebDriver session may drive.
// In the environment, ORDALIS_STARTUP_TRACE prints the steps of the start
// (startup_trace.h) and ORDALIS_AUTOMATION_WITHOUT_GL has an automated
// window drawn as a person's is, without the engine's GL path where there
// is no GPU.
int run_app(int argc, char** argv);

}  // namespace ordalis::host
