#pragma once
// Where the time of a start goes. With ORDALIS_STARTUP_TRACE set (to
// anything but an empty text) every step up to the page's first paint
// prints one line to standard error:
//   startup <ms since the process began> <step>
// Without it nothing is measured, printed or put into the page.

#include <webkit2/webkit2.h>

#include <string_view>

namespace ordalis::host {

bool startup_trace_on();

// One step of the start, at the moment of the call.
void trace_startup(std::string_view step);

// The window's and the page's own steps: the window mapped, the load
// started, committed and finished, the page's first paint and first frame
// as it tells them, and the view's first drawing after that paint. Main
// thread; does nothing unless the trace is on.
void trace_page_startup(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace ordalis::host
