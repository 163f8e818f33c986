#pragma once
// oneTBB's worker threads, made once when a program starts.
//
// Left to itself, oneTBB makes its workers only when parallel work first
// asks for them, and each new worker starts the next ones itself. A
// thread the system refuses then (memory running short in the middle of
// a scan) ends the whole process: the failure arises on a thread of
// oneTBB's own, where nothing of ours can catch it. Made here, before any
// work, a refusal is an exception on the caller's thread instead.

#include <cstddef>

namespace ordalis {

// Makes every worker oneTBB would use, one after another on the calling
// thread, and keeps them for the life of the process; when the system
// refuses one, oneTBB keeps to those it got, so it never asks for a thread
// again. Answers how many workers there are (0: parallel work runs on
// the threads that ask for it). Never throws; later calls only answer.
size_t start_parallel_workers() noexcept;

}  // namespace ordalis
