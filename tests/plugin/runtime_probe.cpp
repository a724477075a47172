// The runtime probe library (see runtime_probe.h). Compiled as plug-in code:
// no exceptions, no RTTI, hidden symbols.
#include "runtime_probe.h"

#include <atomic>
#include <cmath>
#include <new>
#include <string>

namespace {

// Counts runs of the constructor, not calls of readSlowStatic, so a second initialisation shows up
// as 2 even when the value read is still 42.
std::atomic<int> initialisations{0};

struct SlowStatic
{
    int value = 0;
    SlowStatic()
    {
        initialisations.fetch_add(1);
        // Long enough that threads arriving together all find it running.
        volatile unsigned spin = 0;
        // The volatile counter obliges the compiler to perform every step; a plain one could be
        // dropped along with the loop.
        for (unsigned i = 0; i < 20000000u; ++i)
            spin = spin + i;
        // Set last: a thread let through before the constructor had finished would read 0 instead
        // of 42.
        value = 42;
    }
};

struct alignas(256) AlignedBlock
{
    unsigned char bytes[256];
};

void* newBytes(std::size_t size)
{
    return new (std::nothrow) char[size];
}

void deleteBytes(void* block)
{
    delete[] static_cast<char*>(block);
}

void* newAligned()
{
    return new (std::nothrow) AlignedBlock;
}

void deleteAligned(void* block)
{
    delete static_cast<AlignedBlock*>(block);
}

int readSlowStatic()
{
    static SlowStatic slow;
    return slow.value;
}

int slowStaticInitialisations()
{
    return initialisations.load();
}

double probeExp(double x)
{
    return std::exp(x);
}
double probeExp2(double x)
{
    return std::exp2(x);
}
double probeLog(double x)
{
    return std::log(x);
}
double probeLog2(double x)
{
    return std::log2(x);
}
double probePow(double x, double y)
{
    return std::pow(x, y);
}

std::size_t stringLength(const char* text)
{
    std::string made(text);
    // Appending the string to itself runs the growth code as well as construction: "Korvel"
    // becomes 12 characters, halved again to 6.
    made += made;
    return made.size() / 2;
}

char stringAtPastEnd()
{
    std::string made("probe");
    // Index 8 of a 5-character string; at() checks the range, operator[] need not.
    return made.at(made.size() + 3);
}

// The order must follow the fields of RuntimeProbe: exp, exp2, log and log2 share a signature, so
// a swap would still compile.
const RuntimeProbe probe = {newBytes,       deleteBytes,    newAligned,
                            deleteAligned,  readSlowStatic, slowStaticInitialisations,
                            probeExp,       probeExp2,      probeLog,
                            probeLog2,      probePow,       stringLength,
                            stringAtPastEnd};

} // namespace

extern "C" __attribute__((visibility("default"))) const RuntimeProbe* VSTPluginMain(void*)
{
    return &probe;
}
