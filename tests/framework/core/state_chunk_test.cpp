// The state chunk: its layout, the round trip, and damaged or foreign chunks.
#include "framework/core/state_chunk.h"

#include "tests/framework/test_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using tamber_test::TestEffect;
using tamber_test::Variant;

// Chunks written by hand, byte by byte, independently of the writer.
struct ChunkBuilder
{
    // Open to the tests, so they can also append raw or incomplete data with resize().
    std::vector<std::uint8_t> bytes;

    // Writes the 12-byte header: magic, version and entry count. The count is not tied to the
    // entries added later, so a test can make it claim too many.
    ChunkBuilder(std::uint32_t version, std::uint32_t count)
    {
        bytes = {'T', 'A', 'M', 'B'};
        u32(version);
        u32(count);
    }
    // Appends the lowest byte first: 0x0D0C0B0A becomes 0A 0B 0C 0D. Returning the builder allows
    // calls to be chained.
    ChunkBuilder& u32(std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    ChunkBuilder& f32(float value)
    {
        std::uint32_t bits;
        // Copying the bits keeps the exact pattern, NaN included, where a numeric conversion would
        // not.
        std::memcpy(&bits, &value, 4);
        return u32(bits);
    }
    // One length byte followed by the characters without a terminator, so an id can have at most
    // 255 of them.
    ChunkBuilder& id(const std::string& text)
    {
        bytes.push_back(static_cast<std::uint8_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // The entry form from version 2 on: 1 + id length + 8 bytes, so "ceiling" takes 16.
    ChunkBuilder& entry(const std::string& text, float plain, float normalised)
    {
        return id(text).f32(plain).f32(normalised);
    }
    // The form of versions 0 and 1, which ends after the plain value and is four bytes shorter.
    ChunkBuilder& entry(const std::string& text, float plain) { return id(text).f32(plain); }
};

std::vector<float> cells(const TestEffect& effect)
{
    std::vector<float> values;
    for (int i = 0; i < effect.numParameters(); ++i)
        values.push_back(effect.getParameterValue(i));
    return values;
}

// The reader gets a heap block of exactly `size` bytes, so the address
// sanitizer sees any read past its end.
bool readExact(TestEffect& effect, const std::vector<std::uint8_t>& chunk, std::size_t size,
               std::size_t misalignment = 0)
{
    // Extra bytes go in front, never behind, so the data still ends exactly where the allocation
    // ends.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size + misalignment]);
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector may return
    // one. The reader still gets a non-null address with size 0.
    if (size > 0)
        std::memcpy(block.get() + misalignment, chunk.data(), size);
    // The block is freed on return, so the effect must have copied whatever it keeps.
    return effect.readStateChunk(block.get() + misalignment, size);
}

TEST(StateChunk, FreshLimiterWritesTheDocumentedLayout)
{
    TestEffect effect(Variant::Limiter);
    const std::vector<std::uint8_t> chunk = effect.writeStateChunk();
    // 12 header bytes, 268 bytes for the 17 entries and 4 for the size of the extra state.
    ASSERT_EQ(chunk.size(), 284u);

    // Magic, version 2, count 17, then the length 7 and "ceiling". That is 20 bytes, which puts
    // the first entry's two floats at offsets 20 and 24.
    const std::uint8_t header[] = {'T', 'A', 'M', 'B', 2,   0,   0,   0,   17,  0,
                                   0,   0,   7,   'c', 'e', 'i', 'l', 'i', 'n', 'g'};
    EXPECT_EQ(0, std::memcmp(chunk.data(), header, sizeof header));
    EXPECT_NEAR(tamber::readFloat32(chunk.data() + 20), -0.5f, 1e-6f);
    EXPECT_NEAR(tamber::readFloat32(chunk.data() + 24), 0.9583333f, 1e-6f);

    // Walk every entry: ids in index order, plain and normalised of each cell.
    std::size_t p = 12;
    for (int i = 0; i < 17; ++i) {
        const std::string& id = effect.parameters()[static_cast<std::size_t>(i)].id;
        ASSERT_EQ(chunk[p], id.size()) << id;
        EXPECT_EQ(0, std::memcmp(&chunk[p + 1], id.data(), id.size())) << id;
        p += 1 + id.size();
        // Compared without tolerance, since the chunk holds the very bits of the values.
        EXPECT_EQ(tamber::readFloat32(&chunk[p]), effect.getParameterPlain(i)) << id;
        EXPECT_EQ(tamber::readFloat32(&chunk[p + 4]), effect.getParameterValue(i)) << id;
        p += 8;
    }
    EXPECT_EQ(p, 280u);
    // The limiter has no extra state, yet its size field is still written, as 0.
    EXPECT_EQ(tamber::readUint32(&chunk[280]), 0u);
}

TEST(StateChunk, RoundTripRestoresEveryCellBitForBit)
{
    TestEffect writer(Variant::Limiter);
    writer.setProgram(4);
    writer.setParameterValue(2, 0.3f); // gain mode between choices: plain 1, normalised 0.3
    writer.setParameterValue(3, 0.123456f);
    writer.setParameterValue(15, 0.7f);
    const std::vector<std::uint8_t> chunk = writer.writeStateChunk();

    TestEffect reader(Variant::Limiter);
    // The floats and integers lie at arbitrary offsets after ids of varying length, so the reader
    // cannot rely on alignment.
    ASSERT_TRUE(readExact(reader, chunk, chunk.size(), 1)); // at an odd address
    // The 0.3 of the gain mode survives because the normalised value is stored beside the plain
    // one. From plain 1 alone the reader could only recover the position of the choice itself.
    EXPECT_EQ(cells(reader), cells(writer));
    EXPECT_EQ(reader.changes.size(), 17u);
    EXPECT_EQ(reader.currentProgram(), 0); // a chunk applies no program
    EXPECT_TRUE(reader.resetsAtNextBlock());
    // The load hook is called once even when there is no extra state, with a size of 0.
    EXPECT_EQ(reader.stateLoadedCount, 1);
    EXPECT_EQ(reader.lastStateLoadedSize, 0u);
}

TEST(StateChunk, ExtraStateTravelsWithTheChunk)
{
    TestEffect writer(Variant::Instrument); // four extra bytes "xtra"
    const std::vector<std::uint8_t> chunk = writer.writeStateChunk();
    TestEffect reader(Variant::Instrument);
    ASSERT_TRUE(readExact(reader, chunk, chunk.size()));
    EXPECT_EQ(reader.loadedExtraState, (std::vector<std::uint8_t>{'x', 't', 'r', 'a'}));
    EXPECT_EQ(reader.lastStateLoadedSize, 4u);
}

TEST(StateChunk, ChoiceOfStoredOrPlainValue)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> chunk;
        float thresholdNormalised;
    };
    const Case cases[] = {
        {"agreeing normalised value is kept",
         ChunkBuilder(2, 1).entry("threshold", -6, 0.75f).bytes, 0.75f},
        {"disagreeing normalised value gives way to plain",
         ChunkBuilder(2, 1).entry("threshold", -6, 0.9f).bytes, 0.75f},
        {"normalised outside 0..1", ChunkBuilder(2, 1).entry("threshold", -6, -1).bytes, 0.75f},
        {"normalised NaN", ChunkBuilder(2, 1).entry("threshold", -6, std::nanf("")).bytes, 0.75f},
        {"version 1 has plain values only", ChunkBuilder(1, 1).entry("threshold", -6).bytes, 0.75f},
        {"version 0 too", ChunkBuilder(0, 1).entry("threshold", -12).bytes, 0.5f},
        {"plain outside the range clamps", ChunkBuilder(1, 1).entry("threshold", 50).bytes, 1.0f},
        {"any later version reads like 2", ChunkBuilder(99, 1).entry("threshold", -6, 0.75f).bytes,
         0.75f},
    };
    for (const Case& c : cases) {
        TestEffect effect(Variant::Limiter);
        // These chunks end right after their entry, without a size field for extra state, and
        // still load successfully.
        EXPECT_TRUE(readExact(effect, c.chunk, c.chunk.size())) << c.name;
        EXPECT_FLOAT_EQ(effect.getParameterValue(1), c.thresholdNormalised) << c.name;
    }
}

TEST(StateChunk, EntriesWithoutAFiniteValueOrAKnownIdAreSkipped)
{
    TestEffect effect(Variant::Limiter);
    const std::vector<float> before = cells(effect);
    // "threshol" checks that a mere prefix of an id does not match. The real "threshold" entry
    // offers a NaN and an out-of-range 2.0, so neither of its values is usable.
    const std::vector<std::uint8_t> chunk = ChunkBuilder(2, 5)
                                                .entry("unknown", 1, 0.5f)
                                                .entry("threshol", -6, 0.75f)
                                                .entry("threshold", std::nanf(""), 2.0f)
                                                .entry("link", 50, 0.5f)
                                                .entry("link", 25, 0.25f) // applied again
                                                .u32(0)
                                                .bytes;
    EXPECT_TRUE(readExact(effect, chunk, chunk.size()));
    std::vector<float> expected = before;
    // "link" is parameter 7 and occurs twice. Both entries are applied and announced in turn, and
    // the later one stays.
    expected[7] = 0.25f;
    EXPECT_EQ(cells(effect), expected);
    ASSERT_EQ(effect.changes.size(), 2u);
    EXPECT_EQ(effect.changes[0], std::make_pair(7, 50.0f));
}

TEST(StateChunk, RefusedChunksChangeNothing)
{
    // A copy, because the effect that wrote the chunk is a temporary and gone after this
    // statement.
    const std::vector<std::uint8_t> good = TestEffect(Variant::Limiter).writeStateChunk();
    std::vector<std::uint8_t> wrongMagic = good;
    wrongMagic[3] = 'X';

    TestEffect effect(Variant::Limiter);
    effect.setParameterValue(0, 0.1f);
    effect.changes.clear();
    const std::vector<float> before = cells(effect);

    // The size is plausible for a real chunk, so only the null pointer can be the reason for
    // refusal.
    EXPECT_FALSE(effect.readStateChunk(nullptr, 284));
    // One byte short of the 12-byte header.
    EXPECT_FALSE(readExact(effect, good, 11));
    EXPECT_FALSE(readExact(effect, good, 0));
    EXPECT_FALSE(readExact(effect, wrongMagic, wrongMagic.size()));
    EXPECT_EQ(cells(effect), before);
    EXPECT_TRUE(effect.changes.empty());
    EXPECT_EQ(effect.stateLoadedCount, 0);
    EXPECT_FALSE(effect.resetsAtNextBlock());
}

TEST(StateChunk, ChunkCutInsideAnEntryKeepsTheEntriesBefore)
{
    // The entries take 1 + 7 + 8 = 16, 1 + 9 + 8 = 18 and 1 + 4 + 8 = 13 bytes. The cut leaves the
    // third with its id and just two bytes of its plain value.
    const std::vector<std::uint8_t> chunk = ChunkBuilder(2, 3)
                                                .entry("ceiling", -6, 0.5f)
                                                .entry("threshold", -12, 0.5f)
                                                .entry("hold", 10, 0.5f)
                                                .u32(0)
                                                .bytes;
    TestEffect effect(Variant::Limiter);
    // The third entry starts at 12 + 16 + 18 and is 13 bytes long.
    EXPECT_FALSE(readExact(effect, chunk, 12 + 16 + 18 + 7));
    EXPECT_FLOAT_EQ(effect.getParameterValue(0), 0.5f);
    EXPECT_FLOAT_EQ(effect.getParameterValue(1), 0.5f);
    // The cut entry is dropped whole, so "hold" keeps its default.
    EXPECT_FLOAT_EQ(effect.getParameterValue(6), 0.25f);
    // A false result does not mean that nothing changed: the first two entries stay applied, but
    // neither the load hook nor a reset follows.
    EXPECT_EQ(effect.stateLoadedCount, 0);
    EXPECT_FALSE(effect.resetsAtNextBlock());
}

// Every prefix of a real chunk, and chunks whose counts and lengths claim far
// more than they hold: the reader stays inside the bytes (the sanitizer build
// checks that) and succeeds exactly when all entries are present.
TEST(StateChunk, NoClaimReadsOutsideTheBytes)
{
    TestEffect writer(Variant::Instrument);
    const std::vector<std::uint8_t> chunk = writer.writeStateChunk();
    const std::size_t entriesEnd = chunk.size() - 8; // extraSize and four extra bytes
    for (std::size_t size = 0; size <= chunk.size(); ++size) {
        TestEffect reader(Variant::Instrument);
        // Losing part of the extra block does not fail the load. Only a cut before entriesEnd
        // does.
        EXPECT_EQ(readExact(reader, chunk, size), size >= entriesEnd) << size;
        // The extra bytes count only at full length; a partial block is reported as size 0.
        EXPECT_EQ(reader.lastStateLoadedSize, size == chunk.size() ? 4u : 0u) << size;
    }

    // The first claim runs out at its second entry. The second begins with the length byte 0xFF.
    // The third has a version above 1, so its entry needs a normalised value that is not there.
    const std::vector<std::uint8_t> claims[] = {
        ChunkBuilder(2, 0xFFFFFFFFu).entry("hold", 1, 0.05f).bytes,
        ChunkBuilder(2, 1).u32(0xFFFFFFFFu).bytes,            // idLength 255, nothing after
        ChunkBuilder(0xFFFFFFFFu, 1).id("hold").f32(1).bytes, // no room for normalised
    };
    for (const std::vector<std::uint8_t>& claim : claims) {
        TestEffect reader(Variant::Limiter);
        EXPECT_FALSE(readExact(reader, claim, claim.size()));
    }
}

TEST(StateChunk, ExtraBlockIsHandedOnOnlyWhenWhole)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> chunk;
        bool loaded;
    };
    // With no entries, the extra block starts at byte 12. A missing, truncated or oversized one is
    // treated as absent, while the load itself succeeds and asks for a reset.
    const Case cases[] = {
        {"exactly twelve bytes", ChunkBuilder(2, 0).bytes, false},
        {"extra size larger than the rest",
         [] {
             ChunkBuilder b(2, 0);
             b.u32(1000);
             b.bytes.resize(b.bytes.size() + 10, 7);
             return b.bytes;
         }(),
         false},
        {"extra size of 0xFFFFFFFF", ChunkBuilder(2, 0).u32(0xFFFFFFFFu).u32(0).bytes, false},
        {"three bytes where the size belongs",
         [] {
             // 12 header bytes and three more, one too few for a 32-bit size.
             ChunkBuilder b(2, 0);
             b.bytes.resize(15, 1);
             return b.bytes;
         }(),
         false},
        {"whole extra block, trailing bytes ignored",
         ChunkBuilder(2, 0).u32(2).u32(0x0D0C0B0A).bytes, true},
    };
    for (const Case& c : cases) {
        TestEffect effect(Variant::Limiter);
        const std::vector<float> before = cells(effect);
        EXPECT_TRUE(readExact(effect, c.chunk, c.chunk.size())) << c.name;
        EXPECT_EQ(cells(effect), before) << c.name;
        EXPECT_EQ(effect.stateLoadedCount, 1) << c.name;
        EXPECT_TRUE(effect.resetsAtNextBlock()) << c.name;
        if (c.loaded) {
            // The size is 2, so of the bytes 0A 0B 0C 0D the first two are handed on and the
            // others ignored.
            EXPECT_EQ(effect.loadedExtraState, (std::vector<std::uint8_t>{0x0A, 0x0B})) << c.name;
            EXPECT_EQ(effect.lastStateLoadedSize, 2u) << c.name;
        } else {
            EXPECT_TRUE(effect.loadedExtraState.empty()) << c.name;
            EXPECT_EQ(effect.lastStateLoadedSize, 0u) << c.name;
        }
    }
}

TEST(StateChunk, WritingAgainReusesTheBuffer)
{
    TestEffect effect(Variant::Limiter);
    // Keeping this address works only because writeStateChunk returns a reference to a buffer that
    // the effect holds on to.
    const std::uint8_t* first = effect.writeStateChunk().data();
    effect.setParameterValue(4, 0.9f);
    const std::vector<std::uint8_t>& second = effect.writeStateChunk();
    // The length depends on the ids and the count, not on the values, so the second chunk fits the
    // same storage. A host may thus be given the address without a fresh allocation per save.
    EXPECT_EQ(second.data(), first);
    EXPECT_EQ(second.size(), 284u);
}

} // namespace
