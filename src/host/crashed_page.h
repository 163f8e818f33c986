#pragma once
// A crashed page: when the page's web process ends (a crash, the memory
// limit, killed), the page comes back in a new one. Jobs run on and their
// events reach the new page, which follows none of them; a question the
// old page asked has nobody to answer it, so its box goes. A page that
// keeps dying is loaded again at most once every five seconds, each time
// with one record in the log.

#include <webkit2/webkit2.h>

#include "host/shell.h"

namespace ordalis::host {

// Main thread: loads the window's page, kPageOrigin and the configured page.
void load_main_page(Shell& shell);

// Main thread, once per view, after the bridge has attached to it (whose
// own handler marks the page gone first).
void attach_crash_reload(WebKitWebView* view, Shell& shell);

}  // namespace ordalis::host
