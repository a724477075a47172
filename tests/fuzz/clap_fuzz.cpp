// Arbitrary CLAP host behaviour, in sequence, on a fresh instance per input:
// activation at any rate and block limits, processing started, stopped and
// skipped, blocks of any length (beyond the announced maximum too) with
// buffers in place, apart or missing, event lists of any events (parameter
// values of any id, time and bits, other types and spaces, records shorter
// than they claim), flush, reset, state saved and loaded back whole, damaged
// or as fuzz bytes, and value and text requests of any kind. After every call
// the latency must be the plug-in's delay and every parameter value inside
// its range; after every block that continued, the outputs must be finite;
// every text must end inside the buffer it was given.
#include "clap/clap_abi.h"
#include "tests/fuzz/fuzz_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The entry is resolved by the linker, so the target calls the plug-in directly and does not load
// a library first.
extern "C" const clap_plugin_entry_t clap_entry;

namespace {

using fuzz::Reader;

// This is both the length of every audio buffer and the longest block sent, so no block can run
// past the buffers.
constexpr std::uint32_t maxFrames = 2048;
constexpr std::uint32_t latencyFrames = 133;

// Aborting ends the process, which makes the fuzzer keep the input that led here. Callers rely on
// it not returning.
[[noreturn]] void fail(const char* what, double value)
{
    std::fprintf(stderr, "clap fuzz: %s (%g)\n", what, value);
    std::abort();
}

// Every extension is answered with null, so the plug-in has to work with a host that offers none.
const void* noExtension(const clap_host_t* /*host*/, const char* /*id*/)
{
    return nullptr;
}

void nothing(const clap_host_t* /*host*/) {}

const clap_host_t host = {{1, 1, 7}, nullptr,     "fuzz",  "",      "",
                          "1",       noExtension, nothing, nothing, nothing};

// An event list whose entries point into storage the session owns.
struct Events
{
    std::vector<std::uint8_t> storage;
    // The entries are offsets and not addresses, so they depend only on the content of storage and
    // not on where it is allocated.
    std::vector<std::size_t> offsets; // into storage; SIZE_MAX stands for a null entry
    // The list holds the address of its own object as context. A copied Events would still refer
    // to the original, so the object has to stay where it was built.
    clap_input_events_t list{this, size, get};

    static std::uint32_t size(const clap_input_events_t* list)
    {
        return static_cast<std::uint32_t>(static_cast<const Events*>(list->ctx)->offsets.size());
    }
    // An index past the end gives null, just as a deliberate null entry does.
    static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index)
    {
        const auto& self = *static_cast<const Events*>(list->ctx);
        if (index >= self.offsets.size() || self.offsets[index] == SIZE_MAX)
            return nullptr;
        return reinterpret_cast<const clap_event_header_t*>(self.storage.data() +
                                                            self.offsets[index]);
    }
};

// Builds up to 16 events from the input: mostly parameter values, with any
// header the input asks for.
void readEvents(Reader& reader, Events& events, std::uint32_t parameterCount)
{
    // There is one slot for each of the 16 possible events. Zeroing the storage on each call keeps
    // bytes of an earlier list from showing through.
    events.storage.assign(16 * sizeof(clap_event_param_value_t) + 8, 0);
    events.offsets.clear();
    const int count = reader.byte() % 17;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t kind = reader.byte();
        // The slot of a null entry stays unused, because the offsets below are computed from i and
        // not from the number of events stored.
        if (kind % 16 == 15) {
            events.offsets.push_back(SIZE_MAX);
            continue;
        }
        clap_event_param_value_t event{};
        event.header.size = sizeof event;
        // Times reach 2111, so even an event in a block of the full 2048 frames can lie past its
        // end.
        event.header.time = reader.value<std::uint16_t>() % (maxFrames + 64);
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = CLAP_EVENT_PARAM_VALUE;
        // The low three bits damage at most one header field, while the higher bits act
        // independently. Kind 0x51, for example, takes the size from one byte (0x51 % 8 is 1), any
        // 32-bit time (0x10) and any double as value (0x40), but keeps a small parameter id.
        if (kind % 8 == 1)
            event.header.size = reader.byte();
        if (kind % 8 == 2)
            event.header.type = reader.byte() % 14;
        if (kind % 8 == 3)
            event.header.space_id = reader.byte();
        if (kind & 0x10)
            event.header.time = reader.value<std::uint32_t>();
        // The remainder is taken by the count plus one, so the small ids include the first one
        // that does not exist.
        event.param_id = (kind & 0x20) != 0 ? reader.value<std::uint32_t>()
                                            : reader.byte() % (parameterCount + 1);
        event.note_id = -1;
        event.port_index = event.channel = event.key = -1;
        // The tame branch covers -512 to just under 512 in steps of 1/64. The other takes any
        // bits, NaN and infinities included.
        event.value = (kind & 0x40) != 0 ? reader.value<double>()
                                         : double(reader.value<std::int16_t>()) / 64.0;
        const std::size_t offset = std::size_t(i) * sizeof event;
        std::memcpy(events.storage.data() + offset, &event, sizeof event);
        events.offsets.push_back(offset);
    }
}

// The last saved state is kept here between requests so that a later load can replay it. It lives
// outside the session because writeAll gets no context through its stream.
std::vector<std::uint8_t> savedBytes;

// The whole buffer is accepted in one call, and the full size is returned to report that. Bytes
// are appended, so whoever starts a new save must clear savedBytes first.
int64_t writeAll(const clap_ostream_t* /*stream*/, const void* buffer, uint64_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    savedBytes.insert(savedBytes.end(), bytes, bytes + size);
    return static_cast<int64_t>(size);
}

struct Input
{
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    // A piece must be at least 1: a read that returns zero means end of stream in CLAP, and it may
    // occur only when the bytes have run out.
    std::size_t piece = 1;
    clap_istream_t stream{this, read};

    static int64_t read(const clap_istream_t* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<Input*>(stream->ctx);
        // The count is the smallest of what is left, the piece and the size asked for. With 10
        // bytes, pieces of 4 and requests for 8, the reads return 4, 4, 2 and then 0.
        std::size_t count = self.bytes.size() - self.position;
        if (count > self.piece)
            count = self.piece;
        if (count > size)
            count = static_cast<std::size_t>(size);
        if (count > 0)
            std::memcpy(buffer, self.bytes.data() + self.position, count);
        self.position += count;
        return static_cast<int64_t>(count);
    }
};

// Holds one plug-in instance with its extensions and the buffers lent to it. The extension
// pointers and infos must be filled before any method runs. Parameter ids are taken to equal their
// get_info indices, so infos is indexed by id.
struct Session
{
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    std::uint32_t parameterCount = 0;
    std::vector<clap_param_info_t> infos;
    // The first two buffers are the input channels and the last two the separate outputs. For a
    // block in place the first two serve as both.
    std::vector<float> audio[4];
    Events events;
    std::vector<std::uint8_t> outputStorage;

    void check()
    {
        if (latency->get(plugin) != latencyFrames)
            fail("the latency is another delay", latency->get(plugin));
        for (std::uint32_t id = 0; id < parameterCount; ++id) {
            double value = 0.0;
            if (!params->get_value(plugin, id, &value))
                fail("get_value refused a parameter", id);
            // The condition is written as a negated "inside", so NaN fails too: both comparisons
            // are false for it.
            if (!(value >= infos[id].min_value && value <= infos[id].max_value))
                fail("a parameter value is outside its range", value);
        }
    }

    // Events from the plug-in are checked for a complete header, accepted and then forgotten.
    static bool push(const clap_output_events_t* /*list*/, const clap_event_header_t* event)
    {
        if (event == nullptr || event->size < sizeof(clap_event_header_t))
            fail("an output event without a header", 0.0);
        return true;
    }

    void process(Reader& reader)
    {
        // The low six bits of shape choose which parts of the call are odd or missing, and its
        // upper four bits also set the width of the test wave, so the two are not independent.
        const std::uint8_t shape = reader.byte();
        std::uint32_t frames = reader.value<std::uint16_t>() % (maxFrames + 1);
        readEvents(reader, events, parameterCount);
        float level = reader.value<float>();
        // The input is kept finite and within 64 either way, so a non-finite output cannot be
        // blamed on the samples sent in.
        if (!std::isfinite(level))
            level = 1.0f;
        level = std::fmax(-64.0f, std::fmin(64.0f, level));
        // The whole length is rewritten for each block, because processing in place may have
        // overwritten it. The signal is a square wave whose half period is 1 + shape / 16 samples:
        // shape 0x20 gives three samples at level, then three at -level.
        for (std::uint32_t n = 0; n < maxFrames; ++n) {
            audio[0][n] = (n / (1u + shape / 16u)) % 2 == 0 ? level : -level;
            audio[1][n] = 0.5f * audio[0][n];
        }
        const bool inPlace = (shape & 1) != 0;
        float* inputs[2] = {audio[0].data(), audio[1].data()};
        float* outputs[2] = {inPlace ? audio[0].data() : audio[2].data(),
                             inPlace ? audio[1].data() : audio[3].data()};
        clap_audio_buffer_t input{inputs, nullptr, 2, 0, 0};
        clap_audio_buffer_t output{outputs, nullptr, 2, 0, 0};
        // The remainder gives 0, 1 or 2 channels, never more than the two pointers in the array.
        // Shape 6 gives none, 7 gives one and 2 gives two.
        if (shape & 2)
            input.channel_count = shape % 3;
        if (shape & 4)
            output.data32 = nullptr;
        const clap_output_events_t out{this, push};
        clap_process_t call{};
        call.steady_time = -1;
        call.frames_count = frames;
        call.audio_inputs = (shape & 8) != 0 ? nullptr : &input;
        call.audio_outputs = &output;
        call.audio_inputs_count = (shape & 8) != 0 ? 0 : 1;
        call.audio_outputs_count = 1;
        call.in_events = (shape & 0x10) != 0 ? nullptr : &events.list;
        call.out_events = (shape & 0x20) != 0 ? nullptr : &out;
        const clap_process_status status = plugin->process(plugin, &call);
        // Samples are judged only after a block the plug-in agreed to continue from, and only when
        // it was given somewhere to write.
        if (status == CLAP_PROCESS_CONTINUE && output.data32 != nullptr) {
            for (int channel = 0; channel < 2; ++channel) {
                for (std::uint32_t n = 0; n < frames; ++n) {
                    if (!std::isfinite(outputs[channel][n]))
                        fail("an output sample is not finite", outputs[channel][n]);
                }
            }
        }
    }

    void text(Reader& reader)
    {
        // Two ids past the last parameter can occur, so both requests are also made for parameters
        // that do not exist.
        const std::uint32_t id = reader.byte() % (parameterCount + 2);
        char buffer[96];
        std::memset(buffer, 'x', sizeof buffer);
        // The capacity is at most 63 of the 96 bytes, which leaves at least 33 marked bytes behind
        // the part the plug-in is told about.
        const std::uint32_t capacity = reader.byte() % 64;
        const double value = reader.byte() % 2 == 0 ? reader.value<double>()
                                                    : double(reader.value<std::int16_t>()) / 16.0;
        // With a capacity of zero memchr finds nothing, so reporting success for an empty buffer
        // counts as a failure too.
        if (params->value_to_text(plugin, id, value, buffer, capacity) &&
            std::memchr(buffer, '\0', capacity) == nullptr)
            fail("a text does not end inside its buffer", capacity);
        // The first byte past the capacity must still hold its mark, whether or not the request
        // succeeded.
        if (std::memchr(buffer + capacity, 'x', 1) == nullptr)
            fail("a text ran past its buffer", capacity);
        std::vector<std::uint8_t> typed = reader.bytes(reader.byte() % 24);
        // The typed bytes may contain zeros anywhere, but this one guarantees that the string
        // ends.
        typed.push_back(0);
        double parsed = 0.0;
        // The id is compared with the count before infos is indexed, since id may lie past the
        // last parameter. A parsed NaN fails the range test.
        if (params->text_to_value(plugin, id, reinterpret_cast<const char*>(typed.data()),
                                  &parsed) &&
            id < parameterCount &&
            !(parsed >= infos[id].min_value && parsed <= infos[id].max_value))
            fail("a typed value is outside the range", parsed);
    }

    void load(Reader& reader)
    {
        Input input;
        // Kind modulo 3 picks the saved bytes whole, a damaged copy, or fuzz bytes. Working on a
        // copy leaves savedBytes intact for later loads.
        const std::uint8_t kind = reader.byte();
        input.piece = 1 + reader.byte();
        input.bytes = savedBytes;
        if (kind % 3 == 1 && !input.bytes.empty()) {
            const std::size_t at = reader.value<std::uint16_t>() % input.bytes.size();
            // The state is either cut to its first at bytes, possibly to none, or has one byte
            // changed. The XOR operand is 1 to 255 and never 0, so the byte really differs.
            if (kind & 0x10)
                input.bytes.resize(at);
            else
                input.bytes[at] ^= std::uint8_t(1 + reader.byte() % 255);
        } else if (kind % 3 == 2) {
            input.bytes = reader.bytes(reader.byte() * 2u);
        }
        // The result is not looked at, since refusing a state is allowed. The check after the
        // request still requires every parameter to be in range.
        state->load(plugin, &input.stream);
    }
};

// The choice wraps around the ten rates, so each byte is valid: 14 selects entry 4, which is 0.0.
double rateOf(std::uint8_t choice)
{
    const double rates[] = {44100.0,
                            48000.0,
                            96000.0,
                            8000.0,
                            0.0,
                            -1.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            1e9,
                            500.0};
    return rates[choice % (sizeof rates / sizeof rates[0])];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Being static, the entry is initialised once per process and shared by all inputs, while each
    // input gets its own instance.
    static const bool initialised = clap_entry.init("");
    if (!initialised)
        std::abort();
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr)
        std::abort();
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    Session session;
    session.plugin = factory->create_plugin(factory, &host, descriptor->id);
    // CLAP requires init to succeed before the plug-in is asked for extensions, so this has to
    // precede the calls below.
    if (session.plugin == nullptr || !session.plugin->init(session.plugin))
        std::abort();
    const clap_plugin_t* plugin = session.plugin;
    session.params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    session.state =
        static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    session.latency =
        static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    if (session.params == nullptr || session.state == nullptr || session.latency == nullptr)
        std::abort();
    session.parameterCount = session.params->count(plugin);
    session.infos.resize(session.parameterCount);
    for (std::uint32_t id = 0; id < session.parameterCount; ++id) {
        if (!session.params->get_info(plugin, id, &session.infos[id]))
            std::abort();
    }
    for (auto& buffer : session.audio)
        buffer.assign(maxFrames, 0.0f);
    // A state saved during the previous input must not leak into this one, or a failure could not
    // be reproduced from its input alone.
    savedBytes.clear();

    Reader reader{data, size};
    for (int request = 0; request < 96 && !reader.done(); ++request) {
        const std::uint8_t kind = reader.byte();
        // Blocks take three of the ten cases, so they are the most frequent request. Bit 0x10 of
        // the same byte picks between variants: kind 7 saves the state, while 17 (0x11) resets.
        switch (kind % 10) {
        case 0: {
            const double rate = rateOf(reader.byte());
            // Three out of four byte values keep the usual limit. The two limits are drawn
            // separately, so the lower one may exceed the upper.
            const std::uint32_t low = reader.byte() % 4 == 0 ? reader.value<std::uint32_t>() : 1;
            const std::uint32_t high =
                reader.byte() % 4 == 0 ? reader.value<std::uint32_t>() : maxFrames;
            // The result is ignored and no request waits for an activation, so the following calls
            // may meet the plug-in active or not.
            plugin->activate(plugin, rate, low, high);
            break;
        }
        case 1:
            plugin->deactivate(plugin);
            break;
        case 2:
            if (kind & 0x10)
                plugin->stop_processing(plugin);
            else
                plugin->start_processing(plugin);
            break;
        case 3:
        case 4:
        case 5:
            session.process(reader);
            break;
        case 6:
            readEvents(reader, session.events, session.parameterCount);
            session.params->flush(plugin, &session.events.list, nullptr);
            break;
        case 7:
            if (kind & 0x10) {
                plugin->reset(plugin);
            } else {
                savedBytes.clear();
                const clap_ostream_t stream{nullptr, writeAll};
                session.state->save(plugin, &stream);
            }
            break;
        case 8:
            session.load(reader);
            break;
        case 9:
            session.text(reader);
            break;
        }
        session.check();
    }

    // The instance is taken down in CLAP's order, stopped, deactivated, then destroyed, whatever
    // state the requests left it in.
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    return 0;
}
