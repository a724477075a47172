// The C++ runtime of a plug-in library.
//
// A plug-in is loaded into a host we do not know, on a system that may be years
// older than the one that built it. It therefore brings the few pieces of the
// C++ runtime it uses, compiled here without exceptions, instead of the prebuilt
// ones from the compiler's runtime library. Those are compiled with exceptions:
// linking any of them drags in the exception machinery and the unwinder, which
// ask for C library functions of recent releases (the unwinder's object lookup,
// thread-once and key creation, the single-thread flag, a random source) and so
// would keep the library from loading on an older system.
//
// What lives here, and why nothing more is needed:
//   - every replaceable allocation and deallocation function, over malloc and
//     free. The plain forms abort when memory runs out (they must not return
//     null, and nothing may unwind into the host); the nothrow forms return
//     null, which is how the plug-in notices that an object could not be made.
//   - the std::__throw_* handlers that the standard headers call where the
//     library would throw. Plug-in code throws nothing and checks its own
//     bounds, so reaching one is a fault: it aborts on the spot.
//   - the handlers for calling a pure or deleted virtual function.
//   - the guards of function-local statics, so that two instances made at
//     once on two threads initialise such a static once.
//   - std::nothrow and the std::string instantiation, which would otherwise
//     come prebuilt.
//   - wrappers that bind exp, exp2, log, log2 and pow to their first symbol
//     versions (see below).
//
// Each library's link (cmake/TamberPlugin.cmake) exports its format's entry
// points alone (VSTPluginMain, lv2_descriptor), so all of this stays private to
// the plug-in and never replaces the host's own runtime.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include <sched.h>

namespace {

// malloc gives no block for 0 bytes on every system; new must.
void* allocate(std::size_t size) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    std::size_t bytes = size == 0 ? 1 : size;
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* block = nullptr;
    return posix_memalign(&block, align, bytes) == 0 ? block : nullptr;
}

void* allocateOrAbort(std::size_t size) noexcept
{
    void* block = allocate(size);
    if (block == nullptr)
        std::abort();
    return block;
}

void* allocateAlignedOrAbort(std::size_t size, std::align_val_t alignment) noexcept
{
    void* block = allocateAligned(size, alignment);
    if (block == nullptr)
        std::abort();
    return block;
}

} // namespace

void* operator new(std::size_t size)
{
    return allocateOrAbort(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrAbort(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrAbort(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrAbort(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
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
void operator delete(void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}

namespace std {

const nothrow_t nothrow{};

// Where the library would throw. The message is dropped: a plug-in writes no
// log, and the host's stderr is not ours.
void __throw_bad_exception()
{
    abort();
}
void __throw_bad_alloc()
{
    abort();
}
void __throw_bad_array_new_length()
{
    abort();
}
void __throw_bad_cast()
{
    abort();
}
void __throw_bad_typeid()
{
    abort();
}
void __throw_logic_error(const char*)
{
    abort();
}
void __throw_domain_error(const char*)
{
    abort();
}
void __throw_invalid_argument(const char*)
{
    abort();
}
void __throw_length_error(const char*)
{
    abort();
}
void __throw_out_of_range(const char*)
{
    abort();
}
void __throw_out_of_range_fmt(const char*, ...)
{
    abort();
}
void __throw_runtime_error(const char*)
{
    abort();
}
void __throw_range_error(const char*)
{
    abort();
}
void __throw_overflow_error(const char*)
{
    abort();
}
void __throw_underflow_error(const char*)
{
    abort();
}
void __throw_ios_failure(const char*)
{
    abort();
}
void __throw_ios_failure(const char*, int)
{
    abort();
}
void __throw_system_error(int)
{
    abort();
}
void __throw_future_error(int)
{
    abort();
}
void __throw_bad_function_call()
{
    abort();
}

// The strings of the plug-in (names, texts) use this copy, compiled without
// exceptions, instead of the one in the runtime library.
template class basic_string<char>;

} // namespace std

extern "C" {

void __cxa_pure_virtual()
{
    std::abort();
}

void __cxa_deleted_virtual()
{
    std::abort();
}

// Guards of function-local statics. The compiler tests the first byte of the
// guard (on 32-bit ARM, the lowest bit of the first word, which is the same bit
// on a little-endian system) before it calls in here, so that byte means
// "initialised". The second byte is ours: set while one thread runs the
// initialiser, the others yield until it is done. A static is initialised
// once per library load, at the first instance, so nobody waits for long.
int __cxa_guard_acquire(unsigned char* guard)
{
    for (;;) {
        if (__atomic_load_n(&guard[0], __ATOMIC_ACQUIRE) != 0)
            return 0;
        unsigned char idle = 0;
        if (__atomic_compare_exchange_n(&guard[1], &idle, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            if (__atomic_load_n(&guard[0], __ATOMIC_ACQUIRE) == 0)
                return 1; // this thread initialises
            __atomic_store_n(&guard[1], 0, __ATOMIC_RELEASE);
            return 0;
        }
        sched_yield();
    }
}

void __cxa_guard_release(unsigned char* guard)
{
    __atomic_store_n(&guard[0], 1, __ATOMIC_RELEASE);
    __atomic_store_n(&guard[1], 0, __ATOMIC_RELEASE);
}

void __cxa_guard_abort(unsigned char* guard)
{
    __atomic_store_n(&guard[1], 0, __ATOMIC_RELEASE);
}

// exp, exp2, log, log2 and pow got a new symbol version in the C library's 2.29
// release, when their error handling moved inside the functions; the
// computation itself had already changed in 2.28 and is the same in both
// versions. A plug-in linked against a newer C library would ask for 2.29 and
// fail to load on 2.28. The link renames every call to these functions to the
// __wrap_ forms below (--wrap), and these call the first version of each, which
// every release since the architecture's first has. It gives the same result
// bits; it differs only in how it reports a range error through errno, which
// the plug-in never reads.
#if defined(__aarch64__)
#define KORVEL_LIBM_BASE_VERSION "GLIBC_2.17"
#elif defined(__arm__)
#define KORVEL_LIBM_BASE_VERSION "GLIBC_2.4"
#elif defined(__x86_64__)
#define KORVEL_LIBM_BASE_VERSION "GLIBC_2.2.5"
#elif defined(__i386__)
#define KORVEL_LIBM_BASE_VERSION "GLIBC_2.0"
#endif

#if defined(KORVEL_LIBM_BASE_VERSION) && defined(__GLIBC__)
double korvelBaseExp(double);
double korvelBaseExp2(double);
double korvelBaseLog(double);
double korvelBaseLog2(double);
double korvelBasePow(double, double);
__asm__(".symver korvelBaseExp, exp@" KORVEL_LIBM_BASE_VERSION);
__asm__(".symver korvelBaseExp2, exp2@" KORVEL_LIBM_BASE_VERSION);
__asm__(".symver korvelBaseLog, log@" KORVEL_LIBM_BASE_VERSION);
__asm__(".symver korvelBaseLog2, log2@" KORVEL_LIBM_BASE_VERSION);
__asm__(".symver korvelBasePow, pow@" KORVEL_LIBM_BASE_VERSION);
#else
// Elsewhere the current versions serve: --wrap leaves them as __real_.
double __real_exp(double);
double __real_exp2(double);
double __real_log(double);
double __real_log2(double);
double __real_pow(double, double);
#define korvelBaseExp __real_exp
#define korvelBaseExp2 __real_exp2
#define korvelBaseLog __real_log
#define korvelBaseLog2 __real_log2
#define korvelBasePow __real_pow
#endif

double __wrap_exp(double x)
{
    return korvelBaseExp(x);
}
double __wrap_exp2(double x)
{
    return korvelBaseExp2(x);
}
double __wrap_log(double x)
{
    return korvelBaseLog(x);
}
double __wrap_log2(double x)
{
    return korvelBaseLog2(x);
}
double __wrap_pow(double x, double y)
{
    return korvelBasePow(x, y);
}

} // extern "C"
