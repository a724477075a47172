/*
 * Loads a plug-in library, creates effects from it and turns their calls back into records on the
 * host that owns them. The static callback finds that owner by looking the effect up in the list
 * of each live host, or uses creatingHost when no effect is given. An effect is listed from the
 * end of create until close has finished. The shared lists are not locked, so calls from different
 * threads must not overlap.
 */
#include "tests/framework/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tamber_test {

namespace {

// The host callback carries no context: the hosts alive are listed here, and
// the host inside create() answers the version question, asked before any
// record exists.
std::vector<TestHost*> liveHosts;
TestHost* creatingHost = nullptr;

} // namespace

TestHost::TestHost(const char* libraryPath)
{
    try {
        library.emplace(libraryPath);
        pluginMain = library->entryPoint();
    } catch (const korvel::HostError& error) {
        ADD_FAILURE() << error.what();
    }
    // Registered even when loading failed, because the destructor erases this entry
    // unconditionally. In that case pluginMain stays null and create returns null.
    liveHosts.push_back(this);
}

TestHost::~TestHost()
{
    // Instances a test left open are closed before their library goes.
    while (!effects.empty())
        close(effects.back());
    liveHosts.erase(std::find(liveHosts.begin(), liveHosts.end(), this));
}

AEffect* TestHost::create(bool withCallback)
{
    if (pluginMain == nullptr)
        return nullptr;
    // Set only while the entry point runs. The new effect is not listed until that returns, so a
    // call that already carries its pointer finds no host and goes unrecorded.
    creatingHost = this;
    AEffect* effect = pluginMain(withCallback ? &TestHost::callback : nullptr);
    creatingHost = nullptr;
    if (effect != nullptr)
        effects.push_back(effect);
    return effect;
}

// Needs a non-null effect. Send effClose through close instead, or the stale pointer stays listed
// and the destructor dispatches to it again.
VstIntPtr TestHost::dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                             void* ptr, float opt)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void TestHost::close(AEffect* effect)
{
    if (effect == nullptr)
        return;
    // Dispatched before the entry is removed, so calls the plug-in makes while closing still reach
    // this host.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    effects.erase(std::remove(effects.begin(), effects.end(), effect), effects.end());
}

korvel_test::GuardedText TestHost::text(AEffect* effect, VstInt32 opcode, VstInt32 index)
{
    return korvel_test::askText(effect, opcode, index);
}

std::vector<HookReport> TestHost::hooksOf(Hook hook) const
{
    std::vector<HookReport> selected;
    for (const HookReport& report : hooks) {
        if (report.hook == hook)
            selected.push_back(report);
    }
    return selected;
}

void TestHost::clearRecords()
{
    versionQuestions = 0;
    timeRequestMasks.clear();
    automations.clear();
    outboundEvents.clear();
    hooks.clear();
}

VstIntPtr TestHost::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                             void* ptr, float opt)
{
    TestHost* host = effect == nullptr ? creatingHost : nullptr;
    for (TestHost* candidate : liveHosts) {
        if (effect != nullptr && std::find(candidate->effects.begin(), candidate->effects.end(),
                                           effect) != candidate->effects.end())
            host = candidate;
    }
    if (host == nullptr)
        return 0;
    switch (opcode) {
    case audioMasterVersion:
        ++host->versionQuestions;
        return host->versionAnswer;
    case audioMasterGetTime:
        host->timeRequestMasks.push_back(value);
        return reinterpret_cast<VstIntPtr>(host->timeInfo);
    case audioMasterAutomate:
        host->automations.emplace_back(index, opt);
        return 0;
    case audioMasterProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        // The pointer list can run past the array's declared length, so entries are read by byte
        // offset: with 8-byte pointers, entry 3 lies 24 bytes in.
        const auto* pointers =
            reinterpret_cast<const unsigned char*>(events) + offsetof(VstEvents, events);
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const VstEvent* event;
            std::memcpy(&event, pointers + static_cast<std::size_t>(i) * sizeof event,
                        sizeof event);
            host->outboundEvents.push_back(*reinterpret_cast<const VstMidiEvent*>(event));
        }
        return 0;
    }
    case audioMasterVendorSpecific:
        if (index == testReportIndex) {
            const auto* report = static_cast<const HookReport*>(ptr);
            // The copy outlives the block it points to, so onProcess has to run now, before the
            // callback returns.
            host->hooks.push_back(*report);
            if (report->hook == Hook::Process && host->onProcess)
                host->onProcess(*report->block);
            return 0;
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace tamber_test
