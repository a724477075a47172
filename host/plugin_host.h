// A small VST 2.4 host: loads a plug-in library, runs one instance of it the
// way a host does, and gives typed access to its parameters, programs, state
// chunks and audio processing.
//
// Failures of the plug-in (a library that does not load, is not VST 2.4,
// refuses the host, cannot process) and requests with a bad index are
// reported as HostError, thrown from the calling operation. Nothing is thrown
// across the plug-in's interface: the host callback catches everything.
//
// One instance is driven from one thread. The plug-in may call the host back
// from any thread; the automation record is guarded for that.
#pragma once

#include "host/plugin_library.h"
#include "vst/vst2_interface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// What the host announces to the plug-in before switching it on.
// sampleRate: frames per second; blockSize: the most frames handed to the
// plug-in in one processReplacing call (longer requests are split).
struct HostSettings
{
    double sampleRate = 44100.0;
    int blockSize = 512;
};

// Called for every audioMasterAutomate notification, on the thread that the
// plug-in calls from, with the parameter index and its normalised value.
using AutomationListener = std::function<void(int index, float normalisedValue)>;

class PluginInstance
{
  public:
    // Loads the library at path, creates an instance with this host's
    // callback and switches it on: effOpen, sample rate, block size, mains
    // on, effStartProcess. Throws HostError naming the problem.
    static std::unique_ptr<PluginInstance> load(const std::string& path,
                                                const HostSettings& settings = {});

    // Stops processing, switches the instance off, closes it and unloads
    // the library.
    ~PluginInstance();

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    AEffect* effect() const { return record; }
    const std::string& path() const { return libraryPath; }
    const HostSettings& settings() const { return hostSettings; }
    int numInputs() const { return record->numInputs; }
    int numOutputs() const { return record->numOutputs; }
    // The latency the plug-in reports now, in frames (never negative).
    int latency() const;
    int uniqueId() const { return record->uniqueID; }
    int vstVersion() const;
    std::string effectName() const;
    std::string vendorName() const;
    // The tail length the plug-in reports, in frames; 0 when it reports none.
    int tailSize() const;
    bool canDo(const std::string& capability) const;

    // Parameters. Index operations throw HostError for an index outside
    // 0..parameterCount()-1.
    int parameterCount() const { return record->numParams; }
    // The index of the parameter with this name: an exact match first, else
    // the only case-insensitive match; -1 when there is none.
    int findParameter(const std::string& name) const;
    std::string parameterName(int index) const;
    std::string parameterLabel(int index) const;
    std::string parameterDisplay(int index) const;
    float parameterValue(int index) const;
    void setParameterValue(int index, float normalisedValue);
    // Sets the parameter from text in its own units or one of its choice
    // texts, through effString2Parameter; false when the plug-in refuses.
    bool setParameterFromText(int index, const std::string& text);

    // Programs. Index operations throw HostError for a bad index.
    int programCount() const { return record->numPrograms; }
    int currentProgram() const;
    std::string programName(int index) const;
    // Exact name first, else the only case-insensitive match; -1 when none.
    int findProgram(const std::string& name) const;
    void setProgram(int index);

    // State chunks. stateChunk throws HostError when the plug-in keeps no
    // chunks or hands none out; setStateChunk answers whether the plug-in
    // took it.
    bool hasChunks() const { return (record->flags & effFlagsProgramChunks) != 0; }
    std::vector<std::uint8_t> stateChunk(bool programOnly = false);
    bool setStateChunk(const std::vector<std::uint8_t>& chunk, bool programOnly = false);

    // Switches the instance off and on again (effStopProcess, mains off,
    // mains on, effStartProcess) and rewinds the transport to frame 0. A
    // plug-in forgets its audio and starts from its current settings, with
    // nothing left gliding from earlier values: what a render wants after
    // setting parameters.
    void restart();

    // Processes frames of non-interleaved float audio, any count from 0 up,
    // in calls of at most settings().blockSize frames. inputs holds
    // numInputs() channel pointers and outputs numOutputs(); a null channel
    // reads as silence (input) or is discarded (output). The plug-in gets
    // copies, so the caller's input is never written, and the outputs may be
    // the same buffers as the inputs.
    void process(const float* const* inputs, float* const* outputs, int frames);
    // Frames processed since the instance was switched on: the sample
    // position the transport reports for the next block.
    double samplePosition() const { return transportPosition; }

    // Automation notifications. The latest normalised value the plug-in
    // announced for a parameter, and how many announcements it made.
    // A parameter never announced reads NaN and 0.
    float notifiedValue(int index) const;
    long notificationCount(int index) const;
    void setAutomationListener(AutomationListener newListener);

  private:
    PluginInstance(std::string path, const HostSettings& settings);

    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt) noexcept;
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) const;
    void checkParameter(int index) const;
    void checkProgram(int index) const;
    std::string dispatchText(VstInt32 opcode, VstInt32 index) const;
    void recordAutomation(int index, float value);
    void updateTimeInfo();
    void shutDown() noexcept;

    // libraryPath:        the library file, as given.
    // hostSettings:       rate and block size announced to the plug-in.
    // library:            the loaded library; empty once unloaded.
    // record:             the plug-in's effect record; null until created.
    // running:            switched on and started; shutDown stops it.
    // transportPosition:  frames processed since start, for the transport.
    // timeInfo:           what audioMasterGetTime answers; rewritten per block.
    // firstBlock:         the next block is the first since start (the
    //                     transport reports a change).
    // inputScratch, outputScratch: blockSize frames per channel, handed to the
    //                     plug-in so that it never sees the caller's buffers;
    //                     inputPointers, outputPointers point into them.
    // automationMutex:    guards the three automation members below, which
    //                     the plug-in may reach from any thread.
    // notifiedValues, notificationCounts: per parameter index.
    // listener:           the caller's hook, or empty.
    std::string libraryPath;
    HostSettings hostSettings;
    std::optional<PluginLibrary> library;
    AEffect* record = nullptr;
    bool running = false;
    double transportPosition = 0.0;
    VstTimeInfo timeInfo = {};
    bool firstBlock = true;
    std::vector<std::vector<float>> inputScratch;
    std::vector<std::vector<float>> outputScratch;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    mutable std::mutex automationMutex;
    std::vector<float> notifiedValues;
    std::vector<long> notificationCounts;
    AutomationListener listener;
};

} // namespace korvel
