#pragma once
// The tray's StatusNotifierItem and the StatusNotifierWatcher on the session
// bus, for the whole run: a watcher that comes after the start (a panel
// started late or restarted) is given the item, and from then on the item
// is the tray. Whether a tray host shows it is kept from the watcher's
// answers and signals, on the main thread, so asking never waits on the
// bus. Main thread only.

#include <gio/gio.h>

#include <string>

#include "base/result.h"

namespace ordalis::host {

// Whether a watcher owns its name on `bus` now; waits up to 2 s.
bool watcher_running(GDBusConnection* bus);

// Registers the item that owns the bus name `service` with the watcher
// running now; waits up to 5 s for its answer.
Result<void> register_with_watcher(GDBusConnection* bus, const std::string& service);

// Once, with the item exported: follows the watcher's name and its word on
// tray hosts from now on, keeping `bus`. `registered` says the item is
// registered with the watcher running now. `on_change` runs whenever
// item_hosted() may have turned.
void follow_watcher(GDBusConnection* bus, std::string service, bool registered, void (*on_change)());

// The item is registered with the watcher that owns the name now, and that
// watcher says a tray host shows its items. False before follow_watcher.
bool item_hosted();

}  // namespace ordalis::host
