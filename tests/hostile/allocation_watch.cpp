// The counting allocator and lock functions; see allocation_watch.h.
#include "tests/hostile/allocation_watch.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>

extern "C" {
// The C library's allocator under its internal names. The definitions below forward to these,
// since calling malloc by its plain name would land in this file again and never return.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace allocation_watch {

// One flag per thread but one pair of counters for all, so a thread that never sets its flag adds
// nothing.
thread_local bool watching = false;
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

} // namespace allocation_watch

namespace {

using allocation_watch::allocations;
using allocation_watch::locks;
using allocation_watch::watching;

inline void noteAllocation()
{
    // Relaxed order is enough because the counter is only a total and no other data is published
    // through it.
    if (watching)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void noteLock()
{
    if (watching)
        locks.fetch_add(1, std::memory_order_relaxed);
}

// The C library's own lock functions, found once (dlsym takes no lock that
// goes through these definitions).
template <typename Function> Function nextDefinition(const char* name)
{
    // RTLD_NEXT starts the search after the object holding this code. A default lookup could find
    // the definition here, which would then call itself.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(block, size);
}

void free(void* block)
{
    // Freeing null does nothing, so it is not counted; a malloc and its free count as two.
    if (block != nullptr)
        noteAllocation();
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    // The second test clears the lowest set bit: 32 & 31 is 0 and passes, while 24 & 23 is 16 and
    // gives EINVAL, though 24 is a multiple of 8.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* result = __libc_memalign(alignment, size);
    if (result == nullptr)
        return ENOMEM;
    *block = result;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const auto next = nextDefinition<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    noteLock();
    return next(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static const auto next = nextDefinition<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    // Counted before the attempt, so a try that fails to get the mutex counts too.
    noteLock();
    return next(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static const auto next = nextDefinition<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    noteLock();
    return next(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static const auto next = nextDefinition<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    noteLock();
    return next(lock);
}

int sched_yield()
{
    static const auto next = nextDefinition<int (*)()>("sched_yield");
    noteLock();
    return next();
}

} // extern "C"
