#include "platform/thread_cache.h"

#include <pthread.h>

#include <system_error>
#include <type_traits>

namespace ordalis::platform::thread_cache_detail {

static_assert(std::is_same_v<pthread_key_t, unsigned>);

Slot::Slot(void (*release)(void*)) : key_(0) {
  if (const int e = pthread_key_create(&key_, release); e != 0) throw std::system_error(e, std::generic_category());
}

bool Slot::set(void* value) const noexcept { return pthread_setspecific(key_, value) == 0; }

}  // namespace ordalis::platform::thread_cache_detail
