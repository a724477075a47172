/*
 * Loads a VST 2.4 effect, drives it and answers its callbacks. load checks the settings and the
 * effect record, sizes the buffers and switches the effect on. From then on requests go out
 * through dispatch or the record's function pointers, while the plug-in's own calls enter at
 * hostCallback, which finds the instance and passes them to answer. process cuts audio into blocks
 * and advances the transport that answer exposes through timeInfo. Automation arriving by callback
 * is kept under a mutex for later queries. shutDown undoes load and releases the library last.
 */
#include "host/plugin_host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace korvel {

namespace {

// Text buffers handed to the plug-in are far larger than any limit of the
// interface: plug-ins that overrun the official 8 or 24 characters are
// common, and the overrun must land in our own memory.
constexpr int textBufferSize = 512;

// The instance whose VSTPluginMain is running on this thread. The plug-in
// may call back before its record exists or before `user` points at us.
thread_local PluginInstance* instanceBeingCreated = nullptr;

std::string lowerCase(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char gives for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An exact match first, else the only case-insensitive one.
template <typename NameOf> int findByName(int count, const std::string& wanted, NameOf nameOf)
{
    // An exact match returns at once, even after looser ones, but only a full pass can tell
    // whether a looser match is unique. With the names "Gain" and "gain", asking for "gain" gives
    // 1, while "GAIN" matches both, counts 2 and gives -1.
    int caseInsensitiveMatch = -1;
    int caseInsensitiveCount = 0;
    const std::string wantedLower = lowerCase(wanted);
    for (int i = 0; i < count; ++i) {
        const std::string name = nameOf(i);
        if (name == wanted)
            return i;
        if (lowerCase(name) == wantedLower) {
            caseInsensitiveMatch = i;
            ++caseInsensitiveCount;
        }
    }
    return caseInsensitiveCount == 1 ? caseInsensitiveMatch : -1;
}

void copyText(char* destination, const char* source, std::size_t capacity)
{
    // strncpy writes no terminator when the source has capacity - 1 characters or more, so the
    // last byte is set by hand. capacity must be at least 1, since 0 would wrap around in the
    // subtraction.
    std::strncpy(destination, source, capacity - 1);
    destination[capacity - 1] = '\0';
}

} // namespace

PluginInstance::PluginInstance(std::string path, const HostSettings& settings)
    : libraryPath(std::move(path)), hostSettings(settings)
{
    // A plug-in may ask for the transport while it is being created.
    updateTimeInfo();
}

std::unique_ptr<PluginInstance> PluginInstance::load(const std::string& path,
                                                     const HostSettings& settings)
{
    // The negated comparison also rejects NaN, and isfinite rejects infinity. This has to precede
    // the constructor, whose updateTimeInfo divides by the rate.
    if (!(settings.sampleRate > 0.0) || !std::isfinite(settings.sampleRate))
        throw HostError("sample rate must be positive");
    if (settings.blockSize < 1)
        throw HostError("block size must be at least 1");

    std::unique_ptr<PluginInstance> instance(new PluginInstance(path, settings));
    PluginInstance& self = *instance;

    self.library.emplace(path);
    const VstPluginMainProc pluginMain = self.library->entryPoint();

    // Callbacks made inside pluginMain arrive before user is set, so hostCallback falls back to
    // this pointer. It is needed for that call only; afterwards user identifies the instance.
    instanceBeingCreated = &self;
    AEffect* effect = pluginMain(&PluginInstance::hostCallback);
    instanceBeingCreated = nullptr;

    if (effect == nullptr)
        throw HostError("plug-in '" + path + "' refused to create an instance");
    if (effect->magic != kEffectMagic)
        throw HostError("'" + path + "' is not a VST 2.4 plug-in: its effect record is invalid");
    // From here on the record is the plug-in's and effClose releases it, so
    // every failure below goes through shutDown.
    self.record = effect;
    effect->user = &self;

    // Both the flag and the pointer are required here because process calls processReplacing
    // without testing again.
    if ((effect->flags & effFlagsCanReplacing) == 0 || effect->processReplacing == nullptr)
        throw HostError("plug-in '" + path + "' cannot process audio (no processReplacing)");
    if (effect->dispatcher == nullptr || effect->getParameter == nullptr ||
        effect->setParameter == nullptr)
        throw HostError("plug-in '" + path + "' has an incomplete effect record");
    // Must come before the casts to size_t below, where a count of -1 would turn into a huge
    // allocation.
    if (effect->numInputs < 0 || effect->numOutputs < 0 || effect->numParams < 0 ||
        effect->numPrograms < 0)
        throw HostError("plug-in '" + path + "' reports negative channel or parameter counts");

    const auto inputs = static_cast<std::size_t>(effect->numInputs);
    const auto outputs = static_cast<std::size_t>(effect->numOutputs);
    const auto frames = static_cast<std::size_t>(settings.blockSize);
    // process never handles more than blockSize frames at a time, so these sizes are final and it
    // allocates nothing itself while rendering.
    self.inputScratch.assign(inputs, std::vector<float>(frames, 0.0f));
    self.outputScratch.assign(outputs, std::vector<float>(frames, 0.0f));
    self.inputPointers.resize(inputs);
    self.outputPointers.resize(outputs);
    {
        // Sized before effOpen so that notifications sent during it are kept; while the vectors
        // are empty, recordAutomation drops every index. NaN marks a parameter that has not been
        // announced yet.
        std::lock_guard<std::mutex> lock(self.automationMutex);
        self.notifiedValues.assign(static_cast<std::size_t>(effect->numParams),
                                   std::numeric_limits<float>::quiet_NaN());
        self.notificationCounts.assign(static_cast<std::size_t>(effect->numParams), 0);
    }

    // Rate and block size go out before mains on, because plug-ins commonly prepare their buffers
    // for them at that point. running is set last, so shutDown sends the stop calls only after the
    // whole start sequence.
    self.dispatch(effOpen);
    self.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(settings.sampleRate));
    self.dispatch(effSetBlockSize, 0, settings.blockSize);
    self.dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32);
    self.dispatch(effMainsChanged, 0, 1);
    self.dispatch(effStartProcess);
    self.running = true;
    return instance;
}

PluginInstance::~PluginInstance()
{
    shutDown();
}

void PluginInstance::restart()
{
    if (running) {
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
        running = false;
    }
    // The transport is rewound while the effect is off, so a plug-in that asks for the time during
    // effMainsChanged already sees frame 0. firstBlock makes the next block report
    // kVstTransportChanged again.
    transportPosition = 0.0;
    firstBlock = true;
    updateTimeInfo();
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    running = true;
}

void PluginInstance::shutDown() noexcept
{
    // A null record means that load failed before it accepted one; then only the library is left
    // to release.
    if (record != nullptr) {
        if (running) {
            dispatch(effStopProcess);
            dispatch(effMainsChanged, 0, 0);
            running = false;
        }
        dispatch(effClose);
        record = nullptr;
    }
    // effClose runs code inside the library, so unloading it any earlier would leave the
    // dispatcher pointing at unmapped memory.
    library.reset();
}

// Needs a live record: load stores it before the first dispatch and shutDown clears it only after
// effClose. The const covers the host's members alone; the plug-in may change its own state on any
// opcode.
VstIntPtr PluginInstance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) const
{
    return record->dispatcher(record, opcode, index, value, ptr, opt);
}

int PluginInstance::latency() const
{
    // Read from the record on each call, so a delay that the plug-in changes later shows up at the
    // next query.
    return std::max(0, record->initialDelay);
}

int PluginInstance::vstVersion() const
{
    return static_cast<int>(dispatch(effGetVstVersion));
}

int PluginInstance::tailSize() const
{
    return static_cast<int>(std::max<VstIntPtr>(0, dispatch(effGetTailSize)));
}

bool PluginInstance::canDo(const std::string& capability) const
{
    // VST plug-ins answer 1 for yes, -1 for no and 0 for don't know; the last two both read as
    // false here.
    return dispatch(effCanDo, 0, 0, const_cast<char*>(capability.c_str())) > 0;
}

std::string PluginInstance::dispatchText(VstInt32 opcode, VstInt32 index) const
{
    // The zero fill makes a plug-in that ignores the opcode yield an empty string. The last byte
    // is set again after the call, so the string ends inside the buffer even if the plug-in filled
    // it.
    char text[textBufferSize] = {};
    dispatch(opcode, index, 0, text);
    text[textBufferSize - 1] = '\0';
    return text;
}

std::string PluginInstance::effectName() const
{
    return dispatchText(effGetEffectName, 0);
}

std::string PluginInstance::vendorName() const
{
    return dispatchText(effGetVendorString, 0);
}

void PluginInstance::checkParameter(int index) const
{
    if (index < 0 || index >= parameterCount())
        throw HostError("parameter index " + std::to_string(index) + " is out of range (" +
                        std::to_string(parameterCount()) + " parameters)");
}

void PluginInstance::checkProgram(int index) const
{
    if (index < 0 || index >= programCount())
        throw HostError("program index " + std::to_string(index) + " is out of range (" +
                        std::to_string(programCount()) + " programs)");
}

int PluginInstance::findParameter(const std::string& name) const
{
    // Names are asked from the plug-in during each search and not cached, so a renamed parameter
    // is found under its present name.
    return findByName(parameterCount(), name, [this](int i) { return parameterName(i); });
}

std::string PluginInstance::parameterName(int index) const
{
    checkParameter(index);
    return dispatchText(effGetParamName, index);
}

std::string PluginInstance::parameterLabel(int index) const
{
    checkParameter(index);
    return dispatchText(effGetParamLabel, index);
}

std::string PluginInstance::parameterDisplay(int index) const
{
    checkParameter(index);
    return dispatchText(effGetParamDisplay, index);
}

float PluginInstance::parameterValue(int index) const
{
    checkParameter(index);
    return record->getParameter(record, index);
}

void PluginInstance::setParameterValue(int index, float normalisedValue)
{
    checkParameter(index);
    // clamp would let NaN through, as its comparisons are false for NaN, so non-finite values are
    // refused first. Finite ones are pulled into range: 1.7 becomes 1.0.
    if (!std::isfinite(normalisedValue))
        throw HostError("parameter value must be a finite number");
    record->setParameter(record, index, std::clamp(normalisedValue, 0.0f, 1.0f));
}

bool PluginInstance::setParameterFromText(int index, const std::string& text)
{
    checkParameter(index);
    // The plug-in reads a C string; a copy keeps it away from our storage.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return dispatch(effString2Parameter, index, 0, buffer.data()) != 0;
}

int PluginInstance::currentProgram() const
{
    return static_cast<int>(dispatch(effGetProgram));
}

std::string PluginInstance::programName(int index) const
{
    checkProgram(index);
    char text[textBufferSize] = {};
    // effGetProgramName takes no index and always means the current program, so using it for
    // another index would return the wrong name. Such an index keeps whatever the indexed call
    // left in the buffer, normally an empty string.
    if (dispatch(effGetProgramNameIndexed, index, -1, text) == 0 && index == currentProgram()) {
        // Plug-ins without indexed names still name their current program.
        dispatch(effGetProgramName, 0, 0, text);
    }
    text[textBufferSize - 1] = '\0';
    return text;
}

int PluginInstance::findProgram(const std::string& name) const
{
    return findByName(programCount(), name, [this](int i) { return programName(i); });
}

void PluginInstance::setProgram(int index)
{
    checkProgram(index);
    // The begin and end calls bracket the switch, so the plug-in can tell when the change of
    // program is complete.
    dispatch(effBeginSetProgram);
    dispatch(effSetProgram, 0, index);
    dispatch(effEndSetProgram);
}

std::vector<std::uint8_t> PluginInstance::stateChunk(bool programOnly)
{
    if (!hasChunks())
        throw HostError("plug-in keeps no state chunks");
    // The plug-in stores the address of its own memory in data. Those bytes stay its property and
    // may change with a later call, so they are copied out at once and not freed here.
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, programOnly ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr)
        throw HostError("plug-in handed out no state chunk");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

bool PluginInstance::setStateChunk(const std::vector<std::uint8_t>& chunk, bool programOnly)
{
    if (!hasChunks())
        throw HostError("plug-in keeps no state chunks");
    // A private copy: the plug-in may hold on to the pointer for the call only,
    // and must never see the caller's buffer change underneath it.
    std::vector<std::uint8_t> copy(chunk);
    // data() of an empty vector may be null, so a filler byte provides a valid address. The size
    // passed below still comes from chunk, so the plug-in is told 0 bytes.
    if (copy.empty())
        copy.push_back(0);
    return dispatch(effSetChunk, programOnly ? 1 : 0, static_cast<VstIntPtr>(chunk.size()),
                    copy.data()) != 0;
}

void PluginInstance::updateTimeInfo()
{
    // A steady transport at 120 beats per minute in 4/4, playing from frame 0.
    constexpr double tempo = 120.0;
    VstTimeInfo& t = timeInfo;
    t = VstTimeInfo{};
    t.samplePos = transportPosition;
    t.sampleRate = hostSettings.sampleRate;
    // At 48000 frames per second, position 120000 is 2.5 seconds. Two beats per second make ppqPos
    // 5.0, and floor(5.0 / 4.0) * 4.0 puts the bar start at 4.0. The 4.0 is the bar length in
    // quarter notes and must change together with the time signature.
    const double seconds = transportPosition / hostSettings.sampleRate;
    t.nanoSeconds = seconds * 1e9;
    t.tempo = tempo;
    t.ppqPos = seconds * tempo / 60.0;
    t.barStartPos = std::floor(t.ppqPos / 4.0) * 4.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.samplesToNextClock = 0;
    t.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
              kVstBarsValid | kVstTimeSigValid;
    if (firstBlock)
        t.flags |= kVstTransportChanged;
}

void PluginInstance::process(const float* const* inputs, float* const* outputs, int frames)
{
    const int inputCount = numInputs();
    const int outputCount = numOutputs();
    int done = 0;
    // With a block size of 512, 1200 frames go out as 512, 512 and 176. A count of 0 runs nothing
    // and leaves the transport and firstBlock as they were.
    while (done < frames) {
        const int count = std::min(frames - done, hostSettings.blockSize);
        // Every input channel is copied before any output of this block is written back, which is
        // what permits shared buffers, even with the channels swapped.
        for (int c = 0; c < inputCount; ++c) {
            float* scratch = inputScratch[static_cast<std::size_t>(c)].data();
            const float* source = inputs != nullptr ? inputs[c] : nullptr;
            if (source != nullptr)
                std::copy(source + done, source + done + count, scratch);
            else
                std::fill(scratch, scratch + count, 0.0f);
            inputPointers[static_cast<std::size_t>(c)] = scratch;
        }
        for (int c = 0; c < outputCount; ++c) {
            float* scratch = outputScratch[static_cast<std::size_t>(c)].data();
            // Without clearing, an output that the plug-in leaves untouched would repeat the
            // previous block.
            std::fill(scratch, scratch + count, 0.0f);
            outputPointers[static_cast<std::size_t>(c)] = scratch;
        }

        // The order matters: while the plug-in runs, timeInfo must describe the first frame of
        // this block, so the position and firstBlock change only after the call.
        updateTimeInfo();
        record->processReplacing(record, inputPointers.data(), outputPointers.data(), count);
        firstBlock = false;
        transportPosition += count;

        for (int c = 0; c < outputCount; ++c) {
            float* destination = outputs != nullptr ? outputs[c] : nullptr;
            if (destination != nullptr) {
                const float* scratch = outputScratch[static_cast<std::size_t>(c)].data();
                std::copy(scratch, scratch + count, destination + done);
            }
        }
        done += count;
    }
}

float PluginInstance::notifiedValue(int index) const
{
    checkParameter(index);
    // The plug-in may be recording a notification on another thread. Value and count are read
    // under separate locks, so two queries in a row can reflect different notifications.
    std::lock_guard<std::mutex> lock(automationMutex);
    return notifiedValues[static_cast<std::size_t>(index)];
}

long PluginInstance::notificationCount(int index) const
{
    checkParameter(index);
    std::lock_guard<std::mutex> lock(automationMutex);
    return notificationCounts[static_cast<std::size_t>(index)];
}

void PluginInstance::setAutomationListener(AutomationListener newListener)
{
    std::lock_guard<std::mutex> lock(automationMutex);
    listener = std::move(newListener);
}

void PluginInstance::recordAutomation(int index, float value)
{
    // The listener is copied under the lock and called after its release. The mutex is not
    // recursive, so a hook that calls notifiedValue or setAutomationListener would otherwise
    // deadlock. In return, a listener that has just been replaced may still receive a notification
    // already under way.
    AutomationListener hook;
    {
        std::lock_guard<std::mutex> lock(automationMutex);
        // The index comes straight from the plug-in. One outside the range is dropped without
        // calling the listener.
        if (index < 0 || static_cast<std::size_t>(index) >= notifiedValues.size())
            return;
        notifiedValues[static_cast<std::size_t>(index)] = value;
        ++notificationCounts[static_cast<std::size_t>(index)];
        hook = listener;
    }
    if (hook)
        hook(index, value);
}

VstIntPtr PluginInstance::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                       VstIntPtr value, void* ptr, float opt) noexcept
{
    try {
        PluginInstance* self = nullptr;
        // A call on another thread before user is set finds no instance, because
        // instanceBeingCreated is per thread, and gets only the version.
        if (effect != nullptr && effect->user != nullptr && effect->magic == kEffectMagic)
            self = static_cast<PluginInstance*>(effect->user);
        else
            self = instanceBeingCreated;
        if (self != nullptr)
            return self->answer(opcode, index, value, ptr, opt);
        // No instance to speak for: answer the version so that creation can
        // go on, and nothing else.
        return opcode == audioMasterVersion ? 2400 : 0;
    } catch (...) {
        return 0;
    }
}

VstIntPtr PluginInstance::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt)
{
    (void)value;
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterAutomate:
        recordAutomation(index, opt);
        return 0;
    case audioMasterGetTime:
        // The address stays the same for the life of the instance while updateTimeInfo rewrites
        // the contents. The plug-in's request mask in value is ignored; the flags field says which
        // entries are valid.
        return reinterpret_cast<VstIntPtr>(&timeInfo);
    case audioMasterGetSampleRate:
        // The cast drops any fraction, so 44100.5 is answered as 44100; timeInfo carries the exact
        // rate.
        return static_cast<VstIntPtr>(hostSettings.sampleRate);
    case audioMasterGetBlockSize:
        return hostSettings.blockSize;
    case audioMasterGetVendorString:
        if (ptr != nullptr)
            copyText(static_cast<char*>(ptr), "Brennick", kVstMaxVendorStrLen + 1);
        return ptr != nullptr ? 1 : 0;
    case audioMasterGetProductString:
        if (ptr != nullptr)
            copyText(static_cast<char*>(ptr), "Korvel Host", kVstMaxProductStrLen + 1);
        return ptr != nullptr ? 1 : 0;
    case audioMasterGetVendorVersion:
        return 1810;
    case audioMasterCanDo: {
        if (ptr == nullptr)
            return 0;
        const std::string capability = static_cast<const char*>(ptr);
        return capability == "sendVstTimeInfo" ? 1 : 0;
    }
    case audioMasterGetLanguage:
        return 1; // English
    default:
        // Idle, display updates, edits, events and the rest: nothing to do
        // for a host without a window, and 0 tells the plug-in so.
        return 0;
    }
}

} // namespace korvel
