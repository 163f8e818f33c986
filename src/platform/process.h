#pragma once
// The running process: its id, its age, and work run on a thread with a
// stack of a size the caller picks.

#include <cstddef>
#include <functional>

namespace ordalis::platform {

// This process's id, as other programs on the session bus see it.
int process_id();

// Milliseconds since this process began (its fork, as the kernel records
// it, to within a clock tick of 10 ms), so that time spent loading the
// program's libraries before main counts too. -1 when the system cannot
// say.
double process_age_ms();

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it
// to end: for work deeper than the default stack holds. 0 when `fn` ran,
// else the error number of the thread's creation (`fn` did not run). An
// exception must not leave `fn`: as on any thread, it would end the
// program.
int run_with_stack(size_t stack_bytes, const std::function<void()>& fn);

}  // namespace ordalis::platform
