// A small CLAP host of our own for the tests: loads a plug-in module with
// dlopen, as a host does, initialises its entry, and drives instances
// through the factory and the plug-in's own records. Blocks go to process as
// given (no splitting), event lists and streams are in memory, and the host
// record offers thread-check, params and latency, each call counted. It reads
// no header but clap/clap_abi.h, so it runs under emulation as well.
#pragma once

#include "clap/clap_abi.h"
#include "host/plugin_library.h"

#include <cstdint>
#include <string>
#include <vector>

namespace claptest {

// The module: the library and its initialised entry. Throws
// std::runtime_error when the library does not load, exports no clap_entry,
// refuses init or serves no plug-in factory.
class ClapModule
{
  public:
    explicit ClapModule(const std::string& path);
    // Deinitialises the entry (once per init still outstanding) and unloads.
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const clap_plugin_entry_t& entry() const { return *entryRecord; }
    const clap_plugin_factory_t& factory() const { return *factoryRecord; }
    const std::string& path() const { return library.path(); }

    // Extra inits and deinits, counted so the destructor balances them.
    bool init();
    void deinit();

  private:
    korvel::PluginLibrary library;
    const clap_plugin_entry_t* entryRecord = nullptr;
    const clap_plugin_factory_t* factoryRecord = nullptr;
    int inits = 0;
};

// The host record an instance is created with.
//
// offerThreadCheck: whether get_extension answers thread-check.
// audioThread:      what thread-check says of every call (the test decides
//                   which thread it plays).
// rescans, latencyChanges, restarts, callbacks: calls of the host's
//                   functions by the plug-in.
class ClapHost
{
  public:
    ClapHost();
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    const clap_host_t* record() const { return &host; }

    bool offerThreadCheck = true;
    bool audioThread = false;
    int rescans = 0;
    int latencyChanges = 0;
    int restarts = 0;
    int callbacks = 0;

  private:
    static ClapHost& of(const clap_host_t* host);
    static const void* getExtension(const clap_host_t* host, const char* id);

    clap_host_t host{};
    clap_host_thread_check_t threadCheck{};
    clap_host_params_t params{};
    clap_host_latency_t latency{};
};

// An input event list: parameter value events, plus any raw event a test
// builds. The list's get answers null past its end.
class EventList
{
  public:
    EventList();
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void add(std::uint32_t time, clap_id id, double value);
    // An event whose bytes the test owns (they must outlive the list's use).
    void addRaw(const clap_event_header_t* header);
    void clear();
    const clap_input_events_t* list() const { return &record; }

  private:
    static std::uint32_t size(const clap_input_events_t* list);
    static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index);

    clap_input_events_t record{};
    // values: storage of the added parameter events (reserved, never moved
    // while in use); order: every event in list order.
    std::vector<clap_event_param_value_t> values;
    std::vector<const clap_event_header_t*> order;
};

// An output event list that keeps copies of the parameter value events it
// takes; refuses every event past `capacity`.
class OutputEvents
{
  public:
    OutputEvents();
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    const clap_output_events_t* list() const { return &record; }

    std::size_t capacity = 4096;
    std::vector<clap_event_param_value_t> received;
    int refused = 0;

  private:
    static bool tryPush(const clap_output_events_t* list, const clap_event_header_t* event);
    clap_output_events_t record{};
};

// One instance made by the module's factory, with init called. Destroying
// it stops, deactivates and destroys it as a host does.
class ClapInstance
{
  public:
    ClapInstance(ClapModule& module, ClapHost& host, const char* pluginId = nullptr);
    ~ClapInstance();
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    const clap_plugin_t* plugin() const { return instance; }
    const clap_plugin_params_t& params() const { return *paramsExtension; }
    const clap_plugin_state_t& state() const { return *stateExtension; }
    const clap_plugin_audio_ports_t& audioPorts() const { return *audioPortsExtension; }
    const clap_plugin_latency_t& latency() const { return *latencyExtension; }
    const clap_plugin_tail_t& tail() const { return *tailExtension; }

    bool activate(double rate, std::uint32_t minFrames, std::uint32_t maxFrames);
    bool startProcessing();
    // activate(rate, 1, maxFrames) and startProcessing, both required.
    void start(double rate, std::uint32_t maxFrames);
    void stop();

    // One process call on separate or shared buffers; the events, when
    // given, go in and come out through the lists.
    clap_process_status process(float* inLeft, float* inRight, float* outLeft, float* outRight,
                                std::uint32_t frames, const EventList* events = nullptr,
                                OutputEvents* out = nullptr);
    // A raw process call with everything as the test built it.
    clap_process_status process(const clap_process_t& process);

    // Non-interleaved stereo in blocks of blockSize frames, in place of the
    // input; `first`, when given, goes with the first block.
    void render(std::vector<float>& left, std::vector<float>& right, int blockSize,
                const EventList* first = nullptr, OutputEvents* out = nullptr);

    // The plug-in's answers through its params extension.
    double value(clap_id id) const;
    std::string text(clap_id id, double value) const;

    // The state through an in-memory stream; save fails the test when the
    // plug-in refuses. load hands the bytes over at most `piece` at a time.
    std::vector<std::uint8_t> save() const;
    bool load(const std::vector<std::uint8_t>& bytes, std::size_t piece = 1u << 16) const;

    // Parameter changes applied through flush.
    void flush(const EventList& events, OutputEvents* out = nullptr);

  private:
    const clap_plugin_t* instance = nullptr;
    const clap_plugin_params_t* paramsExtension = nullptr;
    const clap_plugin_state_t* stateExtension = nullptr;
    const clap_plugin_audio_ports_t* audioPortsExtension = nullptr;
    const clap_plugin_latency_t* latencyExtension = nullptr;
    const clap_plugin_tail_t* tailExtension = nullptr;
    bool active = false;
    bool processing = false;
    std::int64_t steadyTime = 0;
};

// Streams over memory for the state extension.
struct MemoryOutput
{
    std::vector<std::uint8_t> bytes;
    // writes at most this much per call; -1 from the call after failAfter bytes
    std::size_t piece = 1u << 16;
    std::size_t failAfter = SIZE_MAX;
    clap_ostream_t stream{};
    MemoryOutput();
};

struct MemoryInput
{
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t piece = 1u << 16;
    // answer -1 once this many bytes have been read
    std::size_t failAfter = SIZE_MAX;
    clap_istream_t stream{};
    explicit MemoryInput(std::vector<std::uint8_t> data);
};

} // namespace claptest
