#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

namespace ordalis::platform {

namespace {

struct Fault {
  FaultOp op;
  std::string path;
  int errnum;
  std::shared_ptr<const ReadHook> hook;  // for a hook, in place of an errno
  bool below = false;                    // every path below `path`

  bool matches(FaultOp o, std::string_view p) const {
    if (o != op) return false;
    if (!below) return p == path;
    return p.size() > path.size() + 1 && p.starts_with(path) && p[path.size()] == '/';
  }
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
  faults().push_back({op, std::move(path), errnum, nullptr});
  g_armed.store(true, std::memory_order_release);
}

void inject_fault_below(FaultOp op, std::string folder, int errnum) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard lock(faults_mutex());
  faults().push_back({op, std::move(folder), errnum, nullptr, true});
  g_armed.store(true, std::memory_order_release);
}

void inject_out_of_memory(std::string path) { inject_fault(FaultOp::kOutOfMemory, std::move(path), ENOMEM); }

void raise_injected_out_of_memory(std::string_view path) {
  if (injected_fault(FaultOp::kOutOfMemory, path) != 0) throw std::bad_alloc();
}

void inject_hook(FaultOp op, std::string path, ReadHook hook) {
  std::lock_guard lock(faults_mutex());
  faults().push_back({op, std::move(path), 0, std::make_shared<const ReadHook>(std::move(hook))});
  g_armed.store(true, std::memory_order_release);
}

void inject_read_hook(std::string path, ReadHook hook) {
  inject_hook(FaultOp::kReadFile, std::move(path), std::move(hook));
}

namespace {

std::shared_ptr<const ReadHook> injected_hook(FaultOp op, std::string_view path) {
  if (!g_armed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(faults_mutex());
  for (const Fault& f : faults()) {
    if (f.hook && f.matches(op, path)) return f.hook;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const ReadHook> injected_read_hook(std::string_view path) {
  return injected_hook(FaultOp::kReadFile, path);
}

void run_injected_hook(FaultOp op, std::string_view path) {
  // Called outside the lock: the hook may arm or clear faults itself.
  if (auto hook = injected_hook(op, path)) (*hook)();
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
    if (!f.hook && f.matches(op, path)) return f.errnum;
  }
  return 0;
}

}  // namespace ordalis::platform
