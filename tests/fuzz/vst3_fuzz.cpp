// Arbitrary VST 3 host behaviour, in sequence, on a fresh instance per
// input: parameters set to anything through the controller and through
// change queues with any ids, offsets and values; blocks of any length
// (0 included), in place or apart, with buses missing or short; state saved,
// restored from what was saved, from a damaged copy or from fuzz bytes;
// set-up, activation and bus requests in any order. After every block the
// outputs must be finite and the latency must still be the plug-in's delay.
#include "tests/fuzz/fuzz_reader.h"
#include "vst3/vst3_interface.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

// Turns fuzz bytes into a sequence of host calls on one plug-in instance and aborts when a check
// fails. One byte picks each step, which then draws its arguments from the same reader. The stream
// and change lists are host-side objects lent to the plug-in, and state saved in one step is kept
// for later ones to restore. Most call results are ignored, since refusing a bad request is
// allowed.
extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace {

using namespace vst3;
using fuzz::Reader;

constexpr int maxFrames = 1024;
constexpr ParamID programId = 0x10000;

// The abort is what the fuzzer records as a crash. As this never returns, code after a check may
// rely on what was checked.
[[noreturn]] void fail(const char* what, double value)
{
    std::fprintf(stderr, "vst3 fuzz: %s (%g)\n", what, value);
    std::abort();
}

// Reads go on from position, while writes append at the end and leave position alone. The
// reference count is a constant 1, since the scope that declares the stream owns it and release
// must not delete it.
class Stream final : public IBStream
{
  public:
    tresult queryInterface(const TUID /*iid*/, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A negative request counts as zero, and running out is not an error: with 3 bytes left, a
        // request for 8 copies 3, reports 3 and returns kResultOk.
        std::size_t count = 0;
        while (count < std::size_t(numBytes > 0 ? numBytes : 0) && position < bytes.size())
            static_cast<std::uint8_t*>(buffer)[count++] = bytes[position++];
        if (numBytesRead != nullptr)
            *numBytesRead = int32(count);
        return kResultOk;
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), data, data + numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult seek(int64 /*pos*/, int32 /*mode*/, int64* /*result*/) override { return kResultFalse; }
    tresult tell(int64* pos) override
    {
        *pos = int64(position);
        return kResultOk;
    }

    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// Points stay in the order they were added, neither sorted nor merged, so the plug-in can meet
// offsets that run backwards or repeat.
class Queue final : public IParamValueQueue
{
  public:
    tresult queryInterface(const TUID /*iid*/, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return int32(points.size()); }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override
    {
        if (index < 0 || index >= int32(points.size()))
            return kInvalidArgument;
        sampleOffset = points[std::size_t(index)].offset;
        value = points[std::size_t(index)].value;
        return kResultOk;
    }
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override
    {
        index = int32(points.size());
        points.push_back({sampleOffset, value});
        return kResultOk;
    }

    struct Point
    {
        int32 offset;
        ParamValue value;
    };
    ParamID id = 0;
    std::vector<Point> points;
};

class Changes final : public IParameterChanges
{
  public:
    tresult queryInterface(const TUID /*iid*/, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return int32(queues.size()); }
    IParamValueQueue* getParameterData(int32 index) override
    {
        return index >= 0 && index < int32(queues.size()) ? &queues[std::size_t(index)] : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override
    {
        // No search for an existing queue is made, so an id added twice gets two queues in the
        // same block.
        index = int32(queues.size());
        queues.emplace_back();
        queues.back().id = id;
        return &queues.back();
    }

    // A deque, because addParameterData hands out pointers into it: growth at the back leaves them
    // valid, where a vector could move its elements.
    std::deque<Queue> queues;
};

// Weighted by one byte: 200 of its 256 values give ids from 0 to 18, 40 give programId and 16 give
// a raw id. Evenly drawn raw ids would hardly ever hit a small one.
ParamID parameterId(Reader& in)
{
    const std::uint8_t pick = in.byte();
    if (pick < 200)
        return pick % 19; // the parameters and one past them
    if (pick < 240)
        return programId;
    return in.value<ParamID>();
}

// The cast from void* is right only if Interface is the type that iid names, so change the two
// together. Success takes a reference, given back at the end of the run.
template <class Interface> Interface* query(FUnknown* object, const Uid& iid)
{
    void* found = nullptr;
    if (object->queryInterface(iid.bytes, &found) != kResultOk || found == nullptr)
        fail("an interface is missing", 0.0);
    return static_cast<Interface*>(found);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    IPluginFactory* factory = GetPluginFactory();
    PClassInfo info{};
    if (factory->getClassInfo(0, &info) != kResultOk)
        fail("no class", 0.0);
    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent_iid.bytes, &object) != kResultOk)
        fail("no instance", 0.0);
    auto* component = static_cast<IComponent*>(object);
    auto* processor = query<IAudioProcessor>(component, IAudioProcessor_iid);
    auto* controller = query<IEditController>(component, IEditController_iid);
    // Read before the first step and compared after each one, so set-up, restores and terminate
    // may not shift it either.
    const uint32 latency = processor->getLatencySamples();

    // 0 and 1 feed the input bus; 2 and 3 take the output when it is apart. Starting from zeros
    // means a block the plug-in refuses still leaves finite samples to check.
    std::vector<float> buffers[4];
    for (auto& buffer : buffers)
        buffer.assign(maxFrames, 0.0f);
    Stream saved;
    for (int step = 0; step < 64 && !in.done(); ++step) {
        switch (in.byte() % 9) {
        case 0:
            controller->setParamNormalized(parameterId(in), in.value<double>());
            break;
        case 1: {
            const int frames = in.value<std::uint16_t>() % (maxFrames + 1);
            const bool inPlace = (in.byte() & 1) != 0;
            for (int i = 0; i < frames; ++i) {
                // A signed byte over 40 gives -3.2 to 3.175, so samples go well past full scale on
                // both sides.
                const float sample = float(in.value<std::int8_t>()) / 40.0f;
                buffers[0][std::size_t(i)] = sample;
                buffers[1][std::size_t(i)] = -sample;
            }
            float* inputs[2] = {buffers[0].data(), buffers[1].data()};
            float* outputs[2] = {inPlace ? inputs[0] : buffers[2].data(),
                                 inPlace ? inputs[1] : buffers[3].data()};
            AudioBusBuffers inBus{2, 0, {inputs}}, outBus{2, 0, {outputs}};
            const std::uint8_t shape = in.byte();
            if ((shape & 3) == 1)
                inBus.numChannels = shape >> 6;
            // The bus still claims two channels while its table is null. The sample check below is
            // skipped in this case.
            if ((shape & 3) == 2)
                outBus.channelBuffers32 = nullptr;
            Changes changes, reported;
            for (int q = in.byte() % 5; q > 0; --q) {
                int32 index = 0;
                IParamValueQueue* queue = changes.addParameterData(parameterId(in), index);
                for (int p = in.byte() % 5; p > 0; --p) {
                    // Half of the picks are raw 32-bit offsets, negative ones included. The others
                    // run from 0 to 1099, past even the longest block of 1024 frames.
                    const int32 offset =
                        (in.byte() & 1) != 0 ? in.value<int32>() : in.value<std::uint16_t>() % 1100;
                    queue->addPoint(offset, in.value<double>(), index);
                }
            }
            ProcessData block{};
            // One byte value in 16 announces 64-bit samples, although the buffers still hold
            // floats.
            block.symbolicSampleSize = (in.byte() % 16) == 0 ? kSample64 : kSample32;
            block.numSamples = frames;
            block.numInputs = 1;
            block.numOutputs = 1;
            block.inputs = &inBus;
            block.outputs = &outBus;
            block.inputParameterChanges = &changes;
            block.outputParameterChanges = &reported;
            processor->process(block);
            if (outBus.channelBuffers32 != nullptr) {
                for (int c = 0; c < 2; ++c) {
                    for (int i = 0; i < frames; ++i) {
                        if (!std::isfinite(outputs[c][i]))
                            fail("an output sample is not finite", double(outputs[c][i]));
                    }
                }
            }
            for (Queue& queue : reported.queues) {
                for (const Queue::Point& point : queue.points) {
                    // Put as a negated range so that NaN, for which both comparisons are false,
                    // fails as well.
                    if (!(point.value >= 0.0 && point.value <= 1.0))
                        fail("a reported value is outside 0..1", point.value);
                }
            }
            break;
        }
        case 2:
            // Needed because write appends: without it a second save would follow the first in the
            // same buffer.
            saved.bytes.clear();
            component->getState(&saved);
            break;
        case 3: {
            Stream restored;
            const std::uint8_t how = in.byte();
            // Remainder 0 takes up to 599 fuzz bytes, 1 the exact copy, 2 the damaged one. Before
            // any save the copy is empty, so the plug-in gets a stream with nothing to read.
            if (how % 3 == 0) {
                restored.bytes = in.bytes(in.value<std::uint16_t>() % 600);
            } else {
                restored.bytes = saved.bytes;
                if (how % 3 == 2 && !restored.bytes.empty()) {
                    restored.bytes[in.value<std::uint16_t>() % restored.bytes.size()] = in.byte();
                    restored.bytes.resize(in.value<std::uint16_t>() % (restored.bytes.size() + 1));
                }
            }
            component->setState(&restored);
            break;
        }
        case 4:
            component->setActive(in.byte() & 1);
            processor->setProcessing(in.byte() & 1);
            break;
        case 5: {
            // The block size may be negative and the rate any bit pattern, NaN included. Blocks in
            // case 1 take no notice of this size and may be longer than announced.
            ProcessSetup setup{in.byte() % 3, (in.byte() & 7) == 0 ? kSample64 : kSample32,
                               in.value<std::int16_t>(), in.value<double>()};
            processor->setupProcessing(setup);
            break;
        }
        case 6: {
            SpeakerArrangement arrangements[2] = {in.value<std::uint8_t>(),
                                                  in.value<std::uint8_t>()};
            processor->setBusArrangements(arrangements, in.byte() % 3, arrangements + 1,
                                          in.byte() % 3);
            break;
        }
        case 7: {
            String128 text{};
            const ParamID id = parameterId(in);
            controller->getParamStringByValue(id, in.value<double>(), text);
            // Stopping at 127 leaves the last of the 128 units alone as the terminator; a zero
            // drawn earlier ends the string sooner.
            for (int i = 0; i < 127; ++i)
                text[i] = char16((in.byte() & 1) != 0 ? in.value<std::uint16_t>() : in.byte());
            ParamValue value = 0.0;
            controller->getParamValueByString(id, text, value);
            controller->normalizedParamToPlain(id, in.value<double>());
            controller->plainParamToNormalized(id, in.value<double>());
            break;
        }
        default:
            // The calls are not paired: initialize may come twice in a row, and steps after a
            // terminate go on using the same instance.
            if ((in.byte() & 1) != 0)
                component->initialize(nullptr);
            else
                component->terminate();
            break;
        }
        if (processor->getLatencySamples() != latency)
            fail("the latency changed", double(processor->getLatencySamples()));
    }
    // Three references are held, one from createInstance and one from each query. The interfaces
    // must share a single count, so the last release has to return 0.
    controller->release();
    processor->release();
    if (component->release() != 0)
        fail("references left", 0.0);
    return 0;
}
