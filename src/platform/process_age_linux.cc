#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace ordalis::platform {

double process_age_ms() {
  // Field 22 of /proc/self/stat, the start in clock ticks after boot; the
  // name in field 2 may hold spaces and parentheses, so count from its end.
  std::FILE* f = std::fopen("/proc/self/stat", "re");
  if (f == nullptr) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  // Fields 3 to 21 come before it.
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ' || *p == ')') ++p;
    if (field == 22) break;
    while (*p != ' ' && *p != '\0') ++p;
  }
  char* end = nullptr;
  const unsigned long long start = std::strtoull(p, &end, 10);
  if (end == p) return -1;
  const long ticks = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const double now_ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - static_cast<double>(start) * 1e3 / static_cast<double>(ticks);
}

}  // namespace ordalis::platform
