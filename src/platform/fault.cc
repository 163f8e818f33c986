#include "platform/fault.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace ordalis::platform {

namespace {

struct Fault {
  FaultOp op;
  std::string path;
  int errnum;
};

std::atomic<bool> g_armed{false};

std::mutex& faults_mutex() {
  static auto* m = new std::mutex;  // never destroyed: workers may ask during exit
  return *m;
}

std::vector<Fault>& faults() {
  static auto* v = new std::vector<Fault>;
  return *v;
}

}  // namespace

void inject_fault(FaultOp op, std::string path, int errnum) {
  std::lock_guard lock(faults_mutex());
  faults().push_back({op, std::move(path), errnum});
  g_armed.store(true, std::memory_order_release);
}

void clear_faults() {
  std::lock_guard lock(faults_mutex());
  faults().clear();
  g_armed.store(false, std::memory_order_release);
}

int injected_fault(FaultOp op, std::string_view path) {
  if (!g_armed.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(faults_mutex());
  for (const Fault& f : faults()) {
    if (f.op == op && f.path == path) return f.errnum;
  }
  return 0;
}

}  // namespace ordalis::platform
