// Counts the heap allocations and lock calls made on a watching thread, for
// the tests that hold the audio path to making none.
//
// A program that links allocation_watch.cpp defines malloc, calloc, realloc,
// free and the aligned allocators itself, and the lock functions, and must
// export them (ENABLE_EXPORTS), so the loader binds a plug-in's references
// to these definitions: a plug-in library carries its own operator new,
// which calls malloc, and that call lands here. Each definition counts when
// its thread is watching, then hands over to the C library.
#pragma once

#include <atomic>

namespace allocation_watch {

// watching:    this thread's calls are counted (only the audio thread sets it).
// allocations: allocation and deallocation calls made while watching.
// locks:       lock calls and yields (a waiting thread's last resort) made
//              while watching.
extern thread_local bool watching;
extern std::atomic<long> allocations;
extern std::atomic<long> locks;

// Counts what the watched calls do on this thread, from construction on.
struct Watch
{
    long allocationsBefore = allocations.load();
    long locksBefore = locks.load();
    long allocationsMade() const { return allocations.load() - allocationsBefore; }
    long locksTaken() const { return locks.load() - locksBefore; }
};

} // namespace allocation_watch
