#pragma once
// The tray icon "main-tray" and its menu: a StatusNotifierItem of our own on
// the session bus with the menu exported over com.canonical.dbusmenu, or a
// GtkStatusIcon where no StatusNotifierWatcher is running. The item is
// exported whenever there is a session bus, so a watcher that comes later
// is given it (tray_watcher.h) and the GtkStatusIcon steps aside.

#include <string_view>

#include "base/result.h"
#include "host/builtin_config.h"
#include "lib/host_handle.h"

namespace ordalis::host {

// Main thread, once, after the close-button setting has been loaded (the
// ticks are computed from it). Fails when the icon or its menu cannot be
// made.
Result<void> build_tray(const HostHandle& host, const BuiltInConfig& config);

// Runs a menu choice by entry id ("tray-show", "close-tray", ...); an
// unknown id does nothing.
void handle_tray_menu(const HostHandle& host, std::string_view id);

// Ticks exactly the current setting's item; does nothing before the tray
// exists. Never runs a menu handler.
void sync_close_menu();

// Waits until every close-button choice of the tray has reached the file;
// the program's end calls it so a choice made just before 退出 is kept.
void finish_close_saves();

// Main thread: whether a tray shows the icon now, so a hidden window has a
// way back. With our StatusNotifierItem: the watcher is on the bus and a
// tray host has registered with it. With the GtkStatusIcon: a system tray
// has embedded it. False before the tray is built.
bool tray_icon_visible();

// Shows, un-minimises and focuses the window "main" when there is one.
void show_main_window(const HostHandle& host);

}  // namespace ordalis::host
