// The VST 3 module's audio path allocates nothing and locks nothing: every
// process call is watched (tests/hostile/allocation_watch.h), with the
// parameter changes, program changes, bypass and meter reports a host's
// automation brings, at every preset and both oversampling rates.
#include "tests/hostile/allocation_watch.h"
#include "tests/support/format_compare.h"
#include "tests/vst3/vst3_raw_host.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace vst3;
using allocation_watch::Watch;
using allocation_watch::watching;
using vst3test::ParamChanges;
using vst3test::Vst3Instance;
using vst3test::Vst3Module;

constexpr ParamID programId = 0x10000;
constexpr ParamID osRate = 15, threshold = 1, bypass = 8, release = 4;

Vst3Module& module()
{
    static Vst3Module loaded(vst3test::modulePathInBundle(KORVEL_VST3_BUNDLE));
    return loaded;
}

// Without this, zeros below would prove nothing: the counting sees the
// module's allocations (writing the first state grows its buffer) and a
// lock taken on the watching thread.
TEST(Vst3Allocation, CountingSeesTheModulesAllocationsAndOurLocks)
{
    Vst3Instance vst3(module(), 44100.0, 512);
    vst3test::MemoryStream stream;
    stream.bytes.reserve(4096);
    Watch watch;
    watching = true;
    vst3.component()->getState(&stream);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    watching = false;
    EXPECT_GT(watch.allocationsMade(), 0);
    EXPECT_GT(watch.locksTaken(), 0);
}

TEST(Vst3Allocation, AutomationAtEveryPresetAndBothRatesAllocatesNothing)
{
    const korvel_test::Stereo signal = korvel_test::testSignal(512);
    std::vector<float> outLeft(512), outRight(512);
    for (int program = 0; program < 6; ++program) {
        for (const double rate : {0.0, 1.0}) {
            Vst3Instance vst3(module(), 44100.0, 512);
            vst3.controller()->setParamNormalized(programId, program / 5.0);
            vst3.controller()->setParamNormalized(osRate, rate);
            vst3.activate();
            // Every parameter the module reports has its queue before watching.
            vst3.processBlock(signal.left.data(), signal.right.data(), outLeft.data(),
                              outRight.data(), 512);

            ParamChanges changes;
            changes.add(threshold, 17, 0.3);
            changes.add(threshold, 400, 0.6);
            changes.add(release, 250, 0.9);
            changes.add(bypass, 300, 1.0);
            changes.add(bypass, 450, 0.0);
            changes.add(programId, 100, (5 - program) / 5.0);
            changes.add(osRate, 200, 1.0 - rate);
            ParamChanges none;
            Watch watch;
            for (int block = 0; block < 40; ++block) {
                watching = true;
                vst3.processBlock(signal.left.data(), signal.right.data(), outLeft.data(),
                                  outRight.data(), 512, block % 4 == 0 ? &changes : &none);
                watching = false;
            }
            EXPECT_EQ(watch.allocationsMade(), 0) << "program " << program << " os " << rate;
            EXPECT_EQ(watch.locksTaken(), 0) << "program " << program << " os " << rate;
        }
    }
}

} // namespace
