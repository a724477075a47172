/*
 * Replaces the global allocation operators with malloc and free, so that an AllocationCounter can
 * report how far its thread's tally has moved since it was built. The tally rises only while that
 * thread's flag is set.
 */
#include "tests/effect/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so gtest's own threads (if any) never count.
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

AllocationCounter::AllocationCounter() : start(allocations)
{
    counting = true;
}
AllocationCounter::~AllocationCounter()
{
    counting = false;
}
long AllocationCounter::count() const
{
    return allocations - start;
}

void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc(0) may return null, which would pass for a failure here.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
