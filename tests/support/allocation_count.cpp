#include "tests/support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so that no other thread's allocations count.
thread_local bool counting = false;
thread_local long count = 0;
} // namespace

namespace korvel_test {

AllocationCount::AllocationCount() : start(count)
{
    counting = true;
}

AllocationCount::~AllocationCount()
{
    counting = false;
}

long AllocationCount::allocations() const
{
    return count - start;
}

} // namespace korvel_test

void* operator new(std::size_t size)
{
    if (counting)
        ++count;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

// The non-throwing forms too (std::stable_sort's buffer uses them), so that
// every block this program frees through operator delete came from here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++count;
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
