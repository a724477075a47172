// The plug-in runtime (framework/runtime_support.cpp with the link options of
// cmake/PluginRuntime.cmake), through the runtime probe: a library linked as
// every plug-in is, loaded as a host loads one.
#include "host/plugin_library.h"
#include "runtime_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class RuntimeSupport : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        library = std::make_unique<korvel::PluginLibrary>(RUNTIME_PROBE_PATH);
        // The probe's entry point has the plug-in's name but a signature of
        // its own.
        using Entry = const RuntimeProbe* (*)(void*);
        auto entry = reinterpret_cast<Entry>(library->symbol("VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
        probe = entry(nullptr);
    }

    void SetUp() override { ASSERT_NE(probe, nullptr); }

    static std::unique_ptr<korvel::PluginLibrary> library;
    static const RuntimeProbe* probe;
};

std::unique_ptr<korvel::PluginLibrary> RuntimeSupport::library;
const RuntimeProbe* RuntimeSupport::probe = nullptr;

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The effect is created with new (std::nothrow) and reports a failed
// creation to the host; that only works if the nothrow forms return null.
TEST_F(RuntimeSupport, NothrowNewReturnsNullWhenNoMemoryCanBeHad)
{
    void* impossible = probe->newBytes(std::numeric_limits<std::size_t>::max() - 4096);
    EXPECT_EQ(impossible, nullptr);

    // Zero bytes is a real, distinct block.
    void* first = probe->newBytes(0);
    void* second = probe->newBytes(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    probe->deleteBytes(first);
    probe->deleteBytes(second);
}

TEST_F(RuntimeSupport, OveralignedNewHonoursTheAlignment)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) {
        void* block = probe->newAligned();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 256, 0u);
        blocks.push_back(block);
    }
    for (void* block : blocks)
        probe->deleteAligned(block);
}

// Two instances created at once on two threads meet in the initialiser of a
// function-local static: it must run once, and everyone must see its result.
TEST_F(RuntimeSupport, FunctionLocalStaticIsInitialisedOnceAcrossThreads)
{
    std::atomic<bool> go{false};
    std::vector<int> seen(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            seen[t] = probe->readSlowStatic();
        });
    go.store(true);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(probe->slowStaticInitialisations(), 1);
    for (int value : seen)
        EXPECT_EQ(value, 42);
    EXPECT_EQ(probe->readSlowStatic(), 42);
    EXPECT_EQ(probe->slowStaticInitialisations(), 1);
}

// The probe's exp, exp2, log, log2 and pow are bound to the first symbol
// versions; this program uses the current ones. They must agree to the bit,
// or the plug-in would sound different from what it was tested as.
TEST_F(RuntimeSupport, WrappedMathsGivesTheBitsOfTheCurrentFunctions)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // volatile: the compiler must not work these out itself.
    static volatile double inputs[] = {0.0,      -0.0,   1e-300, 2.2250738585072014e-308,
                                       0.5,      1.0,    2.0,    2.718281828459045,
                                       10.0,     -1.0,   -7.25,  0.6931471805599453,
                                       123.456,  -745.5, 709.7,  710.0,
                                       -1100.0,  1100.0, 1e300,  infinity,
                                       -infinity};
    static volatile double exponents[] = {0.0, 0.5, -1.0, 2.0, 1.0 / 3.0, 20.0, -0.05, 1e6};

    auto expectSame = [](double wrapped, double current, const char* what, double x, double y) {
        if (std::isnan(current))
            EXPECT_TRUE(std::isnan(wrapped)) << what << "(" << x << ", " << y << ")";
        else
            EXPECT_EQ(bitsOf(wrapped), bitsOf(current))
                << what << "(" << x << ", " << y << "): " << wrapped << " vs " << current;
    };
    for (double x : inputs) {
        expectSame(probe->exp(x), std::exp(x), "exp", x, 0.0);
        expectSame(probe->exp2(x), std::exp2(x), "exp2", x, 0.0);
        expectSame(probe->log(x), std::log(x), "log", x, 0.0);
        expectSame(probe->log2(x), std::log2(x), "log2", x, 0.0);
        for (double y : exponents)
            expectSame(probe->pow(x, y), std::pow(x, y), "pow", x, y);
    }
}

TEST_F(RuntimeSupport, StringsWorkWithoutThePrebuiltRuntime)
{
    EXPECT_EQ(probe->stringLength("Korvel"), 6u);
    const std::string longText(300, 'k'); // beyond the inline buffer
    EXPECT_EQ(probe->stringLength(longText.c_str()), 300u);
}

// Where the standard library would throw, the plug-in stops on the spot
// rather than unwinding into a host that cannot catch it.
TEST_F(RuntimeSupport, AWouldBeThrowAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(probe->stringAtPastEnd(), ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
