#pragma once
// What a thread keeps from one call to its next (a read buffer, scratch
// text, a detector), released when the thread ends.
//
// In place of a `thread_local` object with a destructor: glibc registers
// such a destructor with an allocation the first time each thread touches
// the object, and ends the whole process when that allocation fails, which
// is when memory runs short, as a worker started in the middle of a big
// job finds it. Here the thread's object is made like any other (a
// failure is std::bad_alloc, which the job reports as its fault), and its
// release is registered without an allocation.

#include <memory>
#include <new>

namespace ordalis::platform {

namespace thread_cache_detail {

// One pointer per thread, `release` called with a thread's own when that
// thread ends. Made once per kind of object and never freed: threads may
// still end while the process exits.
class Slot {
 public:
  // Throws std::system_error when the process has no slot left.
  explicit Slot(void (*release)(void*));
  // False when the system cannot hold it (no memory).
  bool set(void* value) const noexcept;

 private:
  unsigned key_;
};

}  // namespace thread_cache_detail

// The calling thread's T, value-initialised at its first use there. Each
// T is a store of its own: a kind of buffer per use, not a shared one.
template <class T>
T& thread_cache() {
  static const thread_cache_detail::Slot slot(+[](void* p) { delete static_cast<T*>(p); });
  // A plain pointer: nothing for glibc to register.
  thread_local T* mine = nullptr;
  if (mine == nullptr) {
    auto made = std::make_unique<T>();
    if (!slot.set(made.get())) throw std::bad_alloc();
    mine = made.release();
  }
  return *mine;
}

}  // namespace ordalis::platform
