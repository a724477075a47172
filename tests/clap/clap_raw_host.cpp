/*
 * Plays the host side of the CLAP C interface for tests. ClapModule brings up the library's entry
 * and factory, ClapInstance creates a plug-in from that factory with ClapHost's record and drives
 * it, and the event lists and memory streams are what a call is given. Each C record carries a
 * pointer back to its C++ object (host_data or ctx), through which the static callbacks find their
 * state. Module and host must outlive the instances made from them. Most refusals by the plug-in
 * become exceptions; a few calls return them as results instead.
 */
#include "tests/clap/clap_raw_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace claptest {

// ---- Module ----

ClapModule::ClapModule(const std::string& path) : library(path)
{
    entryRecord = static_cast<const clap_plugin_entry_t*>(library.symbol("clap_entry"));
    // Up to the init call a throw has nothing to undo but the library, which the member's own
    // destructor handles.
    if (entryRecord == nullptr)
        throw std::runtime_error(path + " exports no clap_entry");
    if (!clap_version_is_compatible(entryRecord->clap_version))
        throw std::runtime_error(path + ": incompatible CLAP version");
    if (!init())
        throw std::runtime_error(path + ": the entry refused init");
    factoryRecord =
        static_cast<const clap_plugin_factory_t*>(entryRecord->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factoryRecord == nullptr) {
        // A throwing constructor never reaches ~ClapModule, so the init that just succeeded is
        // balanced by hand.
        deinit();
        throw std::runtime_error(path + " serves no plug-in factory");
    }
}

ClapModule::~ClapModule()
{
    // deinit lowers the count, which ends the loop: one init by the constructor and two by a test
    // give three calls. The library member is destroyed after this body, so the entry is still
    // loaded here.
    while (inits > 0)
        deinit();
}

bool ClapModule::init()
{
    if (!entryRecord->init(library.path().c_str()))
        return false;
    // Only an accepted init is counted, since a refused one must not be matched by a deinit.
    ++inits;
    return true;
}

void ClapModule::deinit()
{
    entryRecord->deinit();
    // A surplus deinit still reaches the entry, but the count stops at zero. Below zero, it would
    // cancel a later init and the destructor would miss one.
    if (inits > 0)
        --inits;
}

// ---- Host ----

ClapHost::ClapHost()
{
    host.clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION};
    // The record points back at this object, so the object must stay where it is; copying is
    // deleted for that reason.
    host.host_data = this;
    host.name = "Korvel test host";
    host.vendor = "Korvel";
    host.url = "";
    host.version = "1";
    host.get_extension = getExtension;
    // Lambdas without captures convert to the plain function pointers the record needs, so they
    // reach the counters through of().
    host.request_restart = [](const clap_host_t* h) { ++of(h).restarts; };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t* h) { ++of(h).callbacks; };
    // Both answers come from the one flag, not from the real thread, so exactly one of them is
    // true at any time.
    threadCheck.is_main_thread = [](const clap_host_t* h) { return !of(h).audioThread; };
    threadCheck.is_audio_thread = [](const clap_host_t* h) { return of(h).audioThread; };
    params.rescan = [](const clap_host_t* h, clap_param_rescan_flags) { ++of(h).rescans; };
    params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
    params.request_flush = [](const clap_host_t*) {};
    latency.changed = [](const clap_host_t* h) { ++of(h).latencyChanges; };
}

ClapHost& ClapHost::of(const clap_host_t* host)
{
    return *static_cast<ClapHost*>(host->host_data);
}

const void* ClapHost::getExtension(const clap_host_t* host, const char* id)
{
    ClapHost& self = of(host);
    if (id == nullptr)
        return nullptr;
    // The flag is read at each query, so a test sets it before the plug-in asks, which may be as
    // early as the instance's creation.
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
        return self.offerThreadCheck ? &self.threadCheck : nullptr;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &self.params;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
        return &self.latency;
    return nullptr;
}

// ---- Event lists ----

EventList::EventList()
{
    record.ctx = this;
    record.size = size;
    record.get = get;
    // order holds pointers into values, so values must never reallocate while events are listed;
    // the storage is reserved once here.
    values.reserve(4096);
}

void EventList::add(std::uint32_t time, clap_id id, double value)
{
    // Growing would move the stored events and leave the pointers in order dangling, so a full
    // list throws instead.
    if (values.size() == values.capacity())
        throw std::runtime_error("EventList holds at most 4096 parameter events");
    clap_event_param_value_t event{};
    event.header.size = sizeof event;
    event.header.time = time;
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    event.header.flags = 0;
    event.param_id = id;
    // In CLAP -1 is the wildcard: the value applies to the parameter as a whole, not to one note,
    // port, channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    values.push_back(event);
    // Points at the stored copy, as the local event ends with this call. Events are listed in the
    // order they were added, with no sorting by time, so the caller adds them in time order.
    order.push_back(&values.back().header);
}

void EventList::addRaw(const clap_event_header_t* header)
{
    order.push_back(header);
}

void EventList::clear()
{
    // Clearing a vector keeps its capacity, so the reservation still holds for the next round of
    // events.
    values.clear();
    order.clear();
}

std::uint32_t EventList::size(const clap_input_events_t* list)
{
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->order.size());
}

const clap_event_header_t* EventList::get(const clap_input_events_t* list, std::uint32_t index)
{
    const auto& order = static_cast<const EventList*>(list->ctx)->order;
    return index < order.size() ? order[index] : nullptr;
}

OutputEvents::OutputEvents()
{
    record.ctx = this;
    record.try_push = tryPush;
    // Reserved up front so that taking an event inside a process call allocates nothing.
    received.reserve(capacity);
}

bool OutputEvents::tryPush(const clap_output_events_t* list, const clap_event_header_t* event)
{
    auto& self = *static_cast<OutputEvents*>(list->ctx);
    // The test may lower capacity to provoke refusals: at 2, the third event is refused and
    // counted. Raising it above the reserved room gains nothing, because the last condition
    // refuses rather than reallocates.
    if (event == nullptr || self.received.size() >= self.capacity ||
        self.received.size() == self.received.capacity()) {
        ++self.refused;
        return false;
    }
    clap_event_param_value_t copy{};
    // The event's own size bounds the read: a shorter event leaves the rest of the copy zero, a
    // longer one is cut off.
    std::memcpy(&copy, event, std::min<std::size_t>(event->size, sizeof copy));
    self.received.push_back(copy);
    return true;
}

// ---- Streams ----

MemoryOutput::MemoryOutput()
{
    stream.ctx = this;
    stream.write = [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) {
        auto& self = *static_cast<MemoryOutput*>(s->ctx);
        // Checked before the write, so the last accepted piece may pass the limit: with failAfter
        // 10 and piece 8, two writes leave 16 bytes and the third answers -1.
        if (self.bytes.size() >= self.failAfter)
            return std::int64_t{-1};
        // A short write is legal for a stream, so a small piece makes the plug-in loop until all
        // its bytes are out.
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), self.piece);
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        self.bytes.insert(self.bytes.end(), data, data + count);
        return static_cast<std::int64_t>(count);
    };
}

MemoryInput::MemoryInput(std::vector<std::uint8_t> data) : bytes(std::move(data))
{
    stream.ctx = this;
    stream.read = [](const clap_istream_t* s, void* buffer, std::uint64_t size) {
        auto& self = *static_cast<MemoryInput*>(s->ctx);
        if (self.position >= self.failAfter)
            return std::int64_t{-1};
        const std::size_t left = self.bytes.size() - self.position;
        // Ten bytes with piece 4 are read as 4, 4, 2 and then 0, which is the end of the stream.
        const std::size_t count = std::min({static_cast<std::size_t>(size), self.piece, left});
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (count > 0)
            std::memcpy(buffer, self.bytes.data() + self.position, count);
        self.position += count;
        return static_cast<std::int64_t>(count);
    };
}

// ---- Instance ----

namespace {

// What process hands over when the test gives no lists; made before any
// test runs, so that no watched call constructs them.
const EventList none;
OutputEvents discarded;

} // namespace

ClapInstance::ClapInstance(ClapModule& module, ClapHost& host, const char* pluginId)
{
    const clap_plugin_factory_t& factory = module.factory();
    // With no id given, the factory's first plug-in is taken.
    if (pluginId == nullptr) {
        const clap_plugin_descriptor_t* descriptor = factory.get_plugin_descriptor(&factory, 0);
        if (descriptor == nullptr)
            throw std::runtime_error("the factory describes no plug-in");
        pluginId = descriptor->id;
    }
    instance = factory.create_plugin(&factory, host.record(), pluginId);
    if (instance == nullptr)
        throw std::runtime_error(std::string("the factory creates no ") + pluginId);
    if (!instance->init(instance)) {
        // The destructor does not run when the constructor throws, so the instance is destroyed
        // here, as it is after a missing extension below.
        instance->destroy(instance);
        throw std::runtime_error("the plug-in refused init");
    }
    // Extensions are asked for once, after init has succeeded, and the pointers are kept for the
    // instance's life.
    const auto extension = [this](const char* id) { return instance->get_extension(instance, id); };
    paramsExtension = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
    stateExtension = static_cast<const clap_plugin_state_t*>(extension(CLAP_EXT_STATE));
    audioPortsExtension =
        static_cast<const clap_plugin_audio_ports_t*>(extension(CLAP_EXT_AUDIO_PORTS));
    latencyExtension = static_cast<const clap_plugin_latency_t*>(extension(CLAP_EXT_LATENCY));
    tailExtension = static_cast<const clap_plugin_tail_t*>(extension(CLAP_EXT_TAIL));
    // All five are required, which lets the accessors dereference the pointers without a check.
    if (paramsExtension == nullptr || stateExtension == nullptr || audioPortsExtension == nullptr ||
        latencyExtension == nullptr || tailExtension == nullptr) {
        instance->destroy(instance);
        throw std::runtime_error("the plug-in lacks an extension the tests use");
    }
}

ClapInstance::~ClapInstance()
{
    stop();
    instance->destroy(instance);
}

bool ClapInstance::activate(double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    // The flag keeps the plug-in's answer, so stop does not deactivate after a refused activation.
    active = instance->activate(instance, rate, minFrames, maxFrames);
    return active;
}

bool ClapInstance::startProcessing()
{
    processing = instance->start_processing(instance);
    return processing;
}

void ClapInstance::start(double rate, std::uint32_t maxFrames)
{
    if (!activate(rate, 1, maxFrames))
        throw std::runtime_error("the plug-in refused activation");
    // The plug-in is still active when this throws; stop or the destructor deactivates it.
    if (!startProcessing())
        throw std::runtime_error("the plug-in refused to start processing");
}

void ClapInstance::stop()
{
    // CLAP wants processing stopped before deactivation. Clearing both flags makes a second stop,
    // such as the destructor's, do nothing.
    if (processing)
        instance->stop_processing(instance);
    processing = false;
    if (active)
        instance->deactivate(instance);
    active = false;
}

clap_process_status ClapInstance::process(float* inLeft, float* inRight, float* outLeft,
                                          float* outRight, std::uint32_t frames,
                                          const EventList* events, OutputEvents* out)
{
    float* inputs[2] = {inLeft, inRight};
    float* outputs[2] = {outLeft, outRight};
    clap_audio_buffer_t input{inputs, nullptr, 2, 0, 0};
    clap_audio_buffer_t output{outputs, nullptr, 2, 0, 0};
    // This list is shared by all instances; without clearing, it would fill up over many calls and
    // begin to refuse events.
    discarded.received.clear();
    clap_process_t call{};
    call.steady_time = steadyTime;
    call.frames_count = frames;
    // A null transport tells the plug-in that the host is free-running.
    call.transport = nullptr;
    call.audio_inputs = &input;
    call.audio_outputs = &output;
    call.audio_inputs_count = 1;
    call.audio_outputs_count = 1;
    call.in_events = (events != nullptr ? events : &none)->list();
    call.out_events = (out != nullptr ? out : &discarded)->list();
    // The next call starts where this one ends: blocks of 480 and 40 frames get times 0 and 480,
    // and the one after gets 520.
    steadyTime += frames;
    return instance->process(instance, &call);
}

clap_process_status ClapInstance::process(const clap_process_t& call)
{
    // The caller's record goes through untouched, and steadyTime does not advance.
    return instance->process(instance, &call);
}

void ClapInstance::render(std::vector<float>& left, std::vector<float>& right, int blockSize,
                          const EventList* first, OutputEvents* out)
{
    // The results overwrite left and right, so the input is read from copies and the plug-in sees
    // separate buffers.
    std::vector<float> inLeft = left;
    std::vector<float> inRight = right;
    const std::size_t length = left.size();
    // blockSize must be positive for the loop to advance, and right must be at least as long as
    // left.
    for (std::size_t start = 0; start < length; start += static_cast<std::size_t>(blockSize)) {
        // The last block takes what is left: 1000 frames in blocks of 480 run as 480, 480 and 40.
        const auto frames =
            static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, length - start));
        const clap_process_status status =
            process(&inLeft[start], &inRight[start], &left[start], &right[start], frames,
                    start == 0 ? first : nullptr, out);
        // Any other status, sleep and tail included, ends the render with an exception.
        if (status != CLAP_PROCESS_CONTINUE)
            throw std::runtime_error("process did not continue");
    }
}

double ClapInstance::value(clap_id id) const
{
    // A recognisable start value shows up in the test if the plug-in reports success without
    // writing an answer.
    double answer = -12345.0;
    if (!paramsExtension->get_value(instance, id, &answer))
        throw std::runtime_error("get_value refused id " + std::to_string(id));
    return answer;
}

std::string ClapInstance::text(clap_id id, double value) const
{
    char buffer[CLAP_NAME_SIZE];
    // Filled with non-zero bytes so that a missing terminator can be told from a written one.
    std::memset(buffer, 'x', sizeof buffer);
    if (!paramsExtension->value_to_text(instance, id, value, buffer, sizeof buffer))
        return "<refused>";
    if (std::memchr(buffer, '\0', sizeof buffer) == nullptr)
        return "<unterminated>";
    return buffer;
}

std::vector<std::uint8_t> ClapInstance::save() const
{
    MemoryOutput output;
    if (!stateExtension->save(instance, &output.stream))
        throw std::runtime_error("the plug-in refused to save");
    return output.bytes;
}

bool ClapInstance::load(const std::vector<std::uint8_t>& bytes, std::size_t piece) const
{
    MemoryInput input(bytes);
    // A small piece makes the plug-in gather its state over several reads.
    input.piece = piece;
    return stateExtension->load(instance, &input.stream);
}

void ClapInstance::flush(const EventList& events, OutputEvents* out)
{
    if (out != nullptr) {
        paramsExtension->flush(instance, events.list(), out->list());
        return;
    }
    // This local list hides the shared one of the same name and lasts just for the flush.
    OutputEvents discarded;
    paramsExtension->flush(instance, events.list(), discarded.list());
}

} // namespace claptest
