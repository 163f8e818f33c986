#pragma once
// How many files the process may hold open at once.

#include <cstdint>

namespace ordalis::platform {

// Lifts the soft limit on open files to the hard one. Deep trees and
// many files read at once both hold descriptors; the soft limit a desktop
// session starts programs with (often 1,024) is far below what the
// system grants on request. Called once at start-up, before any thread;
// a failure leaves the limit as it was.
void raise_open_file_limit();

// How many files the process may hold open now (the soft limit), for work
// that holds many at once and must leave room for everyone else's.
uint64_t open_file_limit();

}  // namespace ordalis::platform
