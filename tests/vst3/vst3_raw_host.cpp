#include "tests/vst3/vst3_raw_host.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vst3test {

using namespace vst3;

std::string modulePathInBundle(const std::string& bundle)
{
    utsname names{};
    uname(&names);
    std::string name = bundle;
    // Trailing slashes go from the name only, so that the search for the last slash finds the one
    // before it. On x86_64, "/tmp/Foo.vst3/" gives the name "Foo" and the path
    // "/tmp/Foo.vst3//Contents/x86_64-linux/Foo.so"; the doubled slash is harmless in a POSIX
    // path.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.rfind(".vst3"));
    return bundle + "/Contents/" + names.machine + "-linux/" + name + ".so";
}

std::string text(const char16* string)
{
    std::string result;
    for (int i = 0; i < 128 && string[i] != 0; ++i)
        result += string[i] < 0x80 ? char(string[i]) : '?';
    return result;
}

// ---- MemoryStream ----

tresult MemoryStream::queryInterface(const TUID iid, void** object)
{
    if (sameUid(iid, IBStream_iid) || sameUid(iid, FUnknown_iid)) {
        *object = this;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0)
        return kInvalidArgument;
    // The smallest of the request, what is left and readLimit wins: with 10 bytes, position 8 and
    // a request for 4, count is 2. At the end it is 0 and the call still succeeds, so a reader
    // must look at numBytesRead to notice the end.
    const std::size_t count = std::min({std::size_t(numBytes), bytes.size() - position, readLimit});
    if (count > 0)
        std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    if (numBytesRead != nullptr)
        *numBytesRead = int32(count);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    // The sign is tested before the casts to size_t below, which would turn a negative count into
    // a huge one.
    if (failWrites || numBytes < 0)
        return kResultFalse;
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    // Writing overwrites from the position and grows the stream only past its end: 4 bytes written
    // at position 8 of 10 replace two and leave 12.
    if (bytes.size() < position + std::size_t(numBytes))
        bytes.resize(position + std::size_t(numBytes));
    std::copy(data, data + numBytes, bytes.begin() + std::ptrdiff_t(position));
    position += std::size_t(numBytes);
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    // A mode other than current or end counts from the start. With 10 bytes, kIBSeekEnd and pos -4
    // land on 6.
    int64 base = 0;
    if (mode == kIBSeekCur)
        base = int64(position);
    else if (mode == kIBSeekEnd)
        base = int64(bytes.size());
    const int64 target = base + pos;
    // The end itself is a valid target, but nothing beyond it, which keeps the subtraction in
    // read() from wrapping below zero.
    if (target < 0 || target > int64(bytes.size()))
        return kInvalidArgument;
    position = std::size_t(target);
    if (result != nullptr)
        *result = target;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = int64(position);
    return kResultOk;
}

// ---- Parameter changes ----

tresult ParamQueue::queryInterface(const TUID /*iid*/, void** object)
{
    *object = nullptr;
    return kNoInterface;
}

tresult ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= int32(points.size()))
        return kInvalidArgument;
    sampleOffset = points[std::size_t(index)].first;
    value = points[std::size_t(index)].second;
    return kResultOk;
}

tresult ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Points stay in the order they were added, without sorting by offset or merging equal
    // offsets.
    index = int32(points.size());
    points.emplace_back(sampleOffset, value);
    return kResultOk;
}

tresult ParamChanges::queryInterface(const TUID /*iid*/, void** object)
{
    *object = nullptr;
    return kNoInterface;
}

IParamValueQueue* ParamChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= int32(queues.size()))
        return nullptr;
    return &queues[std::size_t(index)];
}

IParamValueQueue* ParamChanges::addParameterData(const ParamID& id, int32& index)
{
    // One queue per parameter: a known id gets its existing queue back, even when clearPoints()
    // has emptied it.
    for (std::size_t i = 0; i < queues.size(); ++i) {
        if (queues[i].id == id) {
            index = int32(i);
            return &queues[i];
        }
    }
    index = int32(queues.size());
    // Growing a deque at its end leaves its elements in place, so queue pointers handed out
    // earlier stay valid. A vector could move them.
    queues.emplace_back(id);
    return &queues.back();
}

void ParamChanges::add(ParamID id, int32 offset, ParamValue value)
{
    int32 index = 0;
    int32 point = 0;
    addParameterData(id, index)->addPoint(offset, value, point);
}

void ParamChanges::clearPoints()
{
    // Clearing a vector keeps its capacity, so refilling the same queues up to their earlier size
    // allocates nothing.
    for (ParamQueue& queue : queues)
        queue.points.clear();
}

int ParamChanges::changed() const
{
    int count = 0;
    // Emptied queues remain in the list and still count in getParameterCount(); here they do not.
    for (const ParamQueue& queue : queues)
        count += queue.points.empty() ? 0 : 1;
    return count;
}

double ParamChanges::last(ParamID id) const
{
    for (const ParamQueue& queue : queues) {
        // Last means last added, whatever its sample offset. NaN compares unequal to every number,
        // so a test expecting a value fails when nothing was reported.
        if (queue.id == id && !queue.points.empty())
            return queue.points.back().second;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// ---- Module ----

Vst3Module::Vst3Module(const std::string& path) : library(path)
{
    auto entry = reinterpret_cast<ModuleEntryProc>(library.symbol("ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(library.symbol("GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr || library.symbol("ModuleExit") == nullptr)
        throw korvel::HostError(path + ": not a VST 3 module");
    // ModuleEntry has to succeed before the factory is asked for, as the module may set up there
    // what its factory needs.
    if (!entry(nullptr))
        throw korvel::HostError(path + ": ModuleEntry failed");
    pluginFactory = getFactory();
    if (pluginFactory == nullptr || pluginFactory->getClassInfo(0, &firstClass) != kResultOk)
        throw korvel::HostError(path + ": no factory or no class");
    void* third = nullptr;
    // Version 3 of the factory is optional: without it pluginFactory3 stays null and loading goes
    // on.
    if (pluginFactory->queryInterface(IPluginFactory3_iid.bytes, &third) == kResultOk)
        pluginFactory3 = static_cast<IPluginFactory3*>(third);
}

Vst3Module::~Vst3Module()
{
    // Both factory references go back before ModuleExit, after which the module's objects must not
    // be touched. The library member is destroyed only after this body, so the code is still
    // loaded for these calls.
    if (pluginFactory3 != nullptr)
        pluginFactory3->release();
    if (pluginFactory != nullptr)
        pluginFactory->release();
    auto exitProc = reinterpret_cast<ModuleExitProc>(library.symbol("ModuleExit"));
    if (exitProc != nullptr)
        exitProc();
}

// ---- Instance ----

namespace {

// The pointer returned carries a reference of its own, which the caller must release. The instance
// destructor does so once for each part.
template <class Interface> Interface* query(FUnknown* object, const Uid& iid)
{
    void* found = nullptr;
    if (object->queryInterface(iid.bytes, &found) != kResultOk || found == nullptr)
        throw korvel::HostError("the instance lacks an interface");
    return static_cast<Interface*>(found);
}

} // namespace

Vst3Instance::Vst3Instance(Vst3Module& module, double sampleRate, int maxBlockSize)
{
    void* created = nullptr;
    // The interface id is passed as its raw bytes behind a string type; it is not terminated text.
    if (module.factory()->createInstance(module.classId(),
                                         reinterpret_cast<FIDString>(IComponent_iid.bytes),
                                         &created) != kResultOk ||
        created == nullptr)
        throw korvel::HostError("createInstance failed");
    componentPart = static_cast<IComponent*>(created);
    if (componentPart->initialize(nullptr) != kResultOk)
        throw korvel::HostError("initialize failed");
    // The controller is sought on the component itself, so a plug-in that keeps its controller in
    // a separate class is turned away here.
    controllerPart = query<IEditController>(componentPart, IEditController_iid);
    // The handler passed is null, and the plug-in has to accept that. A refusal here skips the
    // controller's initialize.
    if (controllerPart->setComponentHandler(nullptr) != kResultOk ||
        controllerPart->initialize(nullptr) != kResultOk)
        throw korvel::HostError("the controller refused");
    processorPart = query<IAudioProcessor>(componentPart, IAudioProcessor_iid);
    unitPart = query<IUnitInfo>(componentPart, IUnitInfo_iid);

    SpeakerArrangement in = kStereo;
    SpeakerArrangement out = kStereo;
    if (processorPart->setBusArrangements(&in, 1, &out, 1) != kResultTrue)
        throw korvel::HostError("stereo refused");
    // maxBlockSize is the plug-in's promise of the largest block, so later calls must not hand
    // over more frames than this. VST 3 wants this setup done while the component is inactive,
    // hence before activate().
    ProcessSetup setup{kRealtime, kSample32, maxBlockSize, sampleRate};
    if (processorPart->setupProcessing(setup) != kResultOk)
        throw korvel::HostError("setupProcessing refused");
}

Vst3Instance::~Vst3Instance()
{
    if (active) {
        // Shutdown mirrors activate() in reverse: processing stops before the component is
        // deactivated. Termination follows while the references are still held, and the releases
        // come last.
        processorPart->setProcessing(0);
        componentPart->setActive(0);
    }
    controllerPart->terminate();
    componentPart->terminate();
    unitPart->release();
    processorPart->release();
    controllerPart->release();
    componentPart->release();
}

void Vst3Instance::activate()
{
    componentPart->setActive(1);
    processorPart->setProcessing(1);
    active = true;
}

tresult Vst3Instance::processBlock(const float* left, const float* right, float* outLeft,
                                   float* outRight, int frames, ParamChanges* changes)
{
    // The interface takes non-const channel pointers for inputs too; the cast only satisfies that
    // type. These arrays live on the stack, so the plug-in may use them only during the call.
    float* inputs[2] = {const_cast<float*>(left), const_cast<float*>(right)};
    float* outputs[2] = {outLeft, outRight};
    AudioBusBuffers inBus{};
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    AudioBusBuffers outBus{};
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outputs;
    // Emptied before each block, so outputChanges holds the latest block's reports alone.
    outputChanges.clearPoints();
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = &outputChanges;
    return processorPart->process(data);
}

void Vst3Instance::process(std::vector<float>& left, std::vector<float>& right, int blockSize,
                           ParamChanges* changes)
{
    const int frames = int(left.size());
    // Output goes to separate buffers, so the plug-in does not see input and output share memory.
    // blockSize must be positive, or the loop would never advance, and right must be at least as
    // long as left.
    std::vector<float> outLeft(static_cast<std::size_t>(blockSize));
    std::vector<float> outRight(static_cast<std::size_t>(blockSize));
    for (int start = 0; start < frames; start += blockSize) {
        // The last block may be short: 1000 frames in blocks of 256 run as 256, 256, 256 and 232.
        // Afterwards outputChanges covers only those last 232.
        const int count = std::min(blockSize, frames - start);
        processBlock(left.data() + start, right.data() + start, outLeft.data(), outRight.data(),
                     count, start == 0 ? changes : nullptr);
        std::copy_n(outLeft.begin(), count, left.begin() + start);
        std::copy_n(outRight.begin(), count, right.begin() + start);
    }
}

std::vector<std::uint8_t> Vst3Instance::state()
{
    MemoryStream stream;
    if (componentPart->getState(&stream) != kResultOk)
        throw korvel::HostError("getState failed");
    return stream.bytes;
}

tresult Vst3Instance::setState(const std::vector<std::uint8_t>& bytes)
{
    MemoryStream stream(bytes);
    const tresult result = componentPart->setState(&stream);
    // As a host does: the controller hears the same bytes.
    stream.position = 0;
    // Rewinding comes first because the component's read has moved the position. The controller is
    // told even if the component refused, and only the component's result is returned.
    controllerPart->setComponentState(&stream);
    return result;
}

} // namespace vst3test
