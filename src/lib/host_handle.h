#pragma once
// The handle to the window host that commands and jobs receive. The desktop
// program implements it on GTK; ordalis-invoke and the tests implement it
// headless.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ordalis {

class Host {
 public:
  virtual ~Host() = default;

  // Sends one event with its payload (JSON text of an object) to every
  // listener of the page. Fails when the event cannot be delivered; jobs
  // ignore that and go on.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;

  // The window "main". A headless host has none: the operations do nothing.
  virtual bool has_main_window() { return false; }
  virtual void show_main_window() {}
  virtual void hide_main_window() {}
  virtual void unminimize_main_window() {}
  virtual void focus_main_window() {}

  // Ends the application with the exit code.
  virtual void exit_app(int /*code*/) {}
};

// Copies refer to the same host.
using HostHandle = std::shared_ptr<Host>;

}  // namespace ordalis
