// What the fake test plug-in records about its host, read by the tests
// through the exported fakePluginLog().
#pragma once

#include "vst/vst2_interface.h"

#define FAKE_GOOD 0
#define FAKE_BAD_MAGIC 1
#define FAKE_REFUSES 2
#define FAKE_NO_REPLACING 3
#define FAKE_NO_ENTRY 4

// The fake's latency in frames.
constexpr int fakeLatency = 7;

// opcodes, values, floats: every dispatcher call in order, with its value
//                 and opt arguments (first `capacity` calls).
// hostVersion:    the host's answer to audioMasterVersion.
// sampleRate, blockSize, mainsOn: the last settings the host sent.
// blocks, largestBlock: processReplacing calls and the most frames in one.
// sawSharedBuffers: an input and an output pointer were the same.
// times, timeFrames: the transport the host reported for each block and
//                 the block's length.
struct FakePluginLog
{
    static constexpr int capacity = 4096;
    int opcodes[capacity];
    long values[capacity];
    float floats[capacity];
    int opcodeCount;
    int hostVersion;
    float sampleRate;
    int blockSize;
    bool mainsOn;
    int blocks;
    int largestBlock;
    bool sawSharedBuffers;
    VstTimeInfo times[capacity];
    int timeFrames[capacity];
    int timeCount;
};

extern "C" {
using FakePluginLogProc = const FakePluginLog* (*)();
}
