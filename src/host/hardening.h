#pragma once
// Hardening: the web view is a window onto our own page and nothing else.
// The page cannot leave its origin, open a window, get a permission, load
// script from anywhere but its own files, or reach the engine's reload,
// navigation and inspector items; a file dropped on it is not opened.

#include <webkit2/webkit2.h>

namespace ordalis::host {

// The policy every page of the view runs under: scripts and everything
// else only from our own pages; inline styles stay allowed because the
// page sets element styles.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

// Turns off in `settings` what the page never needs: the developer tools,
// windows opened by script, file access from file addresses, and the
// back and forward gestures.
void harden_settings(WebKitSettings* settings);

// Main thread, once per view: a navigation off the page origin and every
// new window are refused, every permission request is denied, the context
// menu keeps only its editing items, and files dropped on the view are not
// opened as pages.
void harden_web_view(WebKitWebView* view);

}  // namespace ordalis::host
