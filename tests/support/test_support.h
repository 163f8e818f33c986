#pragma once
// Shared fixtures: temporary folders with real files, and a host that
// records what a command sends.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "lib/command.h"
#include "lib/dispatch.h"
#include "lib/host_handle.h"

namespace ordalis::testing {

// A fresh folder under the build's temporary area, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file (creating its folders) and returns its path.
  std::string write(const std::string& relative, std::string_view content) const;
  std::string mkdir(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

struct Event {
  std::string name;
  json payload;
  std::string text;  // the payload as sent
};

// Records events, in order, and can wait for a job's final one.
class RecordingHost : public Host {
 public:
  Result<void> emit(std::string_view event, std::string payload_json) override;
  std::vector<Event> events() const;
  // Waits until an event named prefix-done or prefix-failed for `job` came.
  Event wait_final(const std::string& job_id) const;
  bool fail_sends = false;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

struct Reply {
  bool ok = false;
  std::string text;  // JSON text when ok, else the rejection
  json value() const { return json::parse(text); }
};

// Runs a command as the page would and waits for its answer. A name that
// is not in the table comes back as the bridge's rejection.
Reply call(const std::string& command, const json& args,
           const std::shared_ptr<RecordingHost>& host = std::make_shared<RecordingHost>());
Reply call_in(std::span<const CommandSpec> table, const std::string& command, const json& args,
              const std::shared_ptr<RecordingHost>& host = std::make_shared<RecordingHost>());

}  // namespace ordalis::testing
