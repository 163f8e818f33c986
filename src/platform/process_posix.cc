#include <pthread.h>
#include <unistd.h>

#include "platform/process.h"

namespace ordalis::platform {

int process_id() { return static_cast<int>(getpid()); }

int run_with_stack(size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (err != 0) return err;
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace ordalis::platform
