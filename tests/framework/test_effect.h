// A small effect built on the framework, for the framework's own tests. It
// passes audio through (times a gain that is 1 at run time, so subnormals
// meet real arithmetic) and reports every hook it sees.
//
// Inside a test program the hooks are counted in its members. Inside the test
// plug-in libraries, where a host cannot see the object, each hook is also
// reported through the VST 2.4 host callback (audioMasterVendorSpecific with
// index testReportIndex and a HookReport as ptr), so a test host can trace
// them.
#pragma once

#include "framework/core/plugin.h"
#include "vst/vst2_interface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamber_test {

constexpr VstInt32 testReportIndex = 0x54455354; // 'TEST'

enum class Hook : int
{
    Prepare = 1,
    Reset,
    Process,
    ParameterChanged,
    LoadExtraState,
    StateLoaded
};

// One hook call as a test host receives it.
//
// hook:         which hook ran.
// index:        parameter index (ParameterChanged), else -1.
// plainValue:   plain value announced (ParameterChanged).
// sampleRate, maxBlockSize: the arguments of Prepare.
// size:         byte count (LoadExtraState, StateLoaded).
// block:        the block (Process), valid during the callback only; the
//               callback sees the output buffers before process writes them.
struct HookReport
{
    Hook hook;
    int index;
    float plainValue;
    double sampleRate;
    int maxBlockSize;
    std::size_t size;
    const tamber::AudioBlock* block;
};

// Limiter:    the seventeen parameters (ids, kinds, ranges, defaults) and six
//             programs of the product's table; no MIDI. Program 5's name is
//             longer than a host's program-name field.
// Instrument: an instrument that receives and sends MIDI and echoes every
//             inbound event to the host; long names; one parameter of each
//             kind; no programs; four bytes of extra state.
// Bare:       no parameters and no programs.
enum class Variant
{
    Limiter,
    Instrument,
    Bare
};

class TestEffect : public tamber::Plugin
{
  public:
    explicit TestEffect(Variant variant);

    // The construction-time declarations, open to the tables and the tests.
    using tamber::Plugin::addParameter;
    using tamber::Plugin::addProgram;
    using tamber::Plugin::setIdentity;

    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(tamber::AudioBlock& block) override;
    void parameterChanged(int index, float plainValue) override;
    void saveExtraState(std::vector<std::uint8_t>& extra) override;
    void loadExtraState(const std::uint8_t* data, std::size_t size) override;
    void stateLoaded(std::size_t extraSize) override;
    bool formatParameterValue(int index, std::string& text, float plainValue,
                              float normalisedValue) override;

    // reportsToVst2Host: the attached port is the VST 2.4 boundary's, which
    //                     the hooks are reported through; set by the test
    //                     libraries' factories.
    bool reportsToVst2Host = false;

    // What the hooks saw, for tests that hold the object itself.
    // passGain:           applied to every sample; 1 unless a test changes it.
    // formattedIndex, formattedText: the one parameter the effect formats
    //                     itself, and its text; -1 for none.
    // extraState:         bytes saved after the parameters.
    // loadedExtraState:   bytes last received by loadExtraState.
    // changes:            (index, plain value) of every parameterChanged, in order.
    // prepareCount, resetCount, processCount, stateLoadedCount: calls so far.
    // lastPrepareRate, lastPrepareBlockSize: arguments of the last prepare.
    // lastStateLoadedSize: argument of the last stateLoaded.
    float passGain = 1.0f;
    int formattedIndex = -1;
    std::string formattedText;
    std::vector<std::uint8_t> extraState;
    std::vector<std::uint8_t> loadedExtraState;
    std::vector<std::pair<int, float>> changes;
    int prepareCount = 0;
    int resetCount = 0;
    int processCount = 0;
    int stateLoadedCount = 0;
    double lastPrepareRate = 0.0;
    int lastPrepareBlockSize = 0;
    std::size_t lastStateLoadedSize = 0;

    // Runs a block of one frame without buffers and tells whether it began
    // with a reset: how a pending reset request shows. The request is used up.
    bool resetsAtNextBlock();

  private:
    void report(const HookReport& hookReport);
};

} // namespace tamber_test
