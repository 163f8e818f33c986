#pragma once
// The page's alert, confirm and prompt as message boxes of the window
// "main": the product's name as the title, the page's text as it stands
// (never markup, never a format), wrapped so the box never grows wider than
// the window, and the buttons in the page's language. The page confirms
// every change to files this way, so a confirmation's default is 取消:
// Enter, pressed out of habit, never trashes or moves anything. A box closed
// without 确定 leaves the engine's answer (false for a confirm, null for a
// prompt); a page that is being left is let go at once, without a box.
// A box takes the keyboard when it opens; once the last one closes, the
// window and its web view have it again.
// Under automation the engine's own dialog stays, the one a WebDriver
// session can answer.

#include <webkit2/webkit2.h>

#include "host/shell.h"

namespace ordalis::host {

// Main thread, once per view: its "script-dialog" signal shows the box.
void attach_script_dialogs(WebKitWebView* view, Shell& shell);

// Main thread: closes every box the page has open, unanswered.
void close_script_dialogs(Shell& shell);

}  // namespace ordalis::host
