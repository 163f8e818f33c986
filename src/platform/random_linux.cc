#include <sys/random.h>

#include "platform/random.h"

namespace ordalis::platform {

std::string random_bytes(size_t count) {
  std::string raw(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(raw.data() + got, count - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return raw;
}

}  // namespace ordalis::platform
