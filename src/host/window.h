#pragma once
// The window "main": a frame in the page's own background colour from the
// moment it maps, the web view in it, and its close button by the setting
// (quit closes it, tray puts it away, ask hands the question to the page).

#include "host/shell.h"

namespace ordalis::host {

// Main thread, on the first activation: makes the window and its web view
// (hardened, serving the built-in pages, the bridge attached), loads the
// page and shows the window. Under automation a WebDriver session drives
// that view, and the session closing it ends the program.
void create_main_window(Shell& shell);

// Main thread. Hides "main" where a tray shows the way back to it; without
// one it is minimised to the task bar instead (said once in the log).
void put_away_main_window(Shell& shell);

}  // namespace ordalis::host
