// A minimal VST 2.4 host for the framework's tests: loads a plug-in library
// as a host does, creates instances through VSTPluginMain (several at once,
// or none with a callback), and
// records every call the plug-in makes back (version question, time
// requests, automation, outbound events and the test effect's hook reports).
#pragma once

#include "host/plugin_library.h"
#include "tests/framework/test_effect.h"
#include "tests/support/raw_plugin.h"
#include "vst/vst2_interface.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamber_test {

class TestHost
{
  public:
    // Loads the library; fails the current test when it cannot. Several hosts
    // may live at once; each receives the calls of its own instances.
    explicit TestHost(const char* libraryPath);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // VSTPluginMain with this host's callback (or none).
    AEffect* create(bool withCallback = true);
    VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);
    // Sends effClose; the record is gone afterwards.
    void close(AEffect* effect);

    // A text request answered into a guarded buffer.
    korvel_test::GuardedText text(AEffect* effect, VstInt32 opcode, VstInt32 index = 0);

    // What the host answers.
    // versionAnswer: the answer to audioMasterVersion.
    // timeInfo:      returned for audioMasterGetTime; null answers null.
    VstIntPtr versionAnswer = 2400;
    const VstTimeInfo* timeInfo = nullptr;

    // What the plug-in did.
    // versionQuestions, timeRequests: counts; timeRequestMasks the value of each.
    // automations:   (index, value) of each audioMasterAutomate.
    // outboundEvents: copies of every VstMidiEvent the plug-in sent.
    // hooks:         the test effect's hook reports, in order.
    int versionQuestions = 0;
    std::vector<VstIntPtr> timeRequestMasks;
    std::vector<std::pair<int, float>> automations;
    std::vector<VstMidiEvent> outboundEvents;
    std::vector<HookReport> hooks;

    // Runs inside the test effect's process report, while the block and the
    // host's buffers are as process receives them.
    std::function<void(const tamber::AudioBlock&)> onProcess;

    // Hooks of one kind, in order.
    std::vector<HookReport> hooksOf(Hook hook) const;
    void clearRecords();

  private:
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt);

    std::optional<korvel::PluginLibrary> library;
    VstPluginMainProc pluginMain = nullptr;
    // the instances this host created, to route the plug-in's calls back
    std::vector<AEffect*> effects;
};

// One instance of a test plug-in, with a host of its own, for the length of
// a test; the records start empty after creation.
struct TestInstance
{
    TestHost host;
    AEffect* effect;

    explicit TestInstance(const char* library) : host(library), effect(host.create())
    {
        EXPECT_NE(effect, nullptr);
        host.clearRecords();
    }
    ~TestInstance() { host.close(effect); }
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f)
    {
        return host.dispatch(effect, opcode, index, value, ptr, opt);
    }
};

} // namespace tamber_test
