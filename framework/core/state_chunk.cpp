/*
 * Saves and restores an instance's settings as one little-endian byte chunk: magic, version and
 * parameter count, then per parameter a length byte, the id, the plain value and the normalised
 * one, and last a sized block of the effect's own bytes. Writing and reading go through the same
 * byte helpers, so the format does not depend on the processor's byte order. Reading stores values
 * as it goes, so an entry cut short ends the work but keeps what came before it.
 */
#include "framework/core/state_chunk.h"

#include "framework/core/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamber {

std::uint32_t readUint32(const std::uint8_t* bytes)
{
    // Widened before shifting: a byte of 0x80 or more promoted to int would overflow at the shift
    // by 24. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

float readFloat32(const std::uint8_t* bytes)
{
    const std::uint32_t bits = readUint32(bytes);
    float value;
    // Copies the bit pattern, which a pointer cast could not do without breaking the aliasing
    // rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeUint32(std::uint8_t* bytes, std::uint32_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

void writeFloat32(std::uint8_t* bytes, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeUint32(bytes, bits);
}

namespace {

void appendBytes(std::vector<std::uint8_t>& buffer, const void* bytes, std::size_t count)
{
    const std::size_t offset = buffer.size();
    buffer.resize(offset + count);
    // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
    if (count > 0)
        std::memcpy(buffer.data() + offset, bytes, count);
}

void appendUint32(std::vector<std::uint8_t>& buffer, std::uint32_t value)
{
    std::uint8_t bytes[4];
    writeUint32(bytes, value);
    appendBytes(buffer, bytes, 4);
}

void appendFloat32(std::vector<std::uint8_t>& buffer, float value)
{
    std::uint8_t bytes[4];
    writeFloat32(bytes, value);
    appendBytes(buffer, bytes, 4);
}

} // namespace

const std::vector<std::uint8_t>& Plugin::writeStateChunk()
{
    chunkBuffer.clear();
    appendBytes(chunkBuffer, stateChunkMagic, 4);
    appendUint32(chunkBuffer, stateChunkVersion);
    appendUint32(chunkBuffer, static_cast<std::uint32_t>(descriptors.size()));

    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const std::string& id = descriptors[i].id;
        const std::size_t idLength = std::min<std::size_t>(id.size(), 255);
        // Loaded once, so the plain and normalised values written below agree even if another
        // thread changes the cell meanwhile.
        const float normalisedValue = parameterValues[i]->load(std::memory_order_relaxed);
        const std::uint8_t lengthByte = static_cast<std::uint8_t>(idLength);
        appendBytes(chunkBuffer, &lengthByte, 1);
        appendBytes(chunkBuffer, id.data(), idLength);
        appendFloat32(chunkBuffer, descriptors[i].toPlain(normalisedValue));
        appendFloat32(chunkBuffer, normalisedValue);
    }

    std::vector<std::uint8_t> extra;
    saveExtraState(extra);
    appendUint32(chunkBuffer, static_cast<std::uint32_t>(extra.size()));
    appendBytes(chunkBuffer, extra.data(), extra.size());
    return chunkBuffer;
}

bool Plugin::readStateChunk(const void* data, std::size_t size, std::vector<bool>* applied)
{
    // Done before the first return, so a refused chunk still leaves one false per parameter.
    if (applied != nullptr)
        applied->assign(descriptors.size(), false);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (bytes == nullptr || size < stateChunkHeaderSize ||
        std::memcmp(bytes, stateChunkMagic, 4) != 0)
        return false;

    const std::uint32_t chunkVersion = readUint32(bytes + 4);
    const std::uint32_t count = readUint32(bytes + 8);
    // Below version 2 an entry holds just the plain float; from 2 up the normalised one follows.
    // Higher versions are read in this same layout.
    const bool hasNormalised = chunkVersion >= 2;
    const std::size_t valueBytes = hasNormalised ? 8 : 4;

    // Every bound is checked against what remains after p, never by adding
    // to p, so no claimed length can overflow the arithmetic. Each entry
    // takes at least five bytes, so a huge count ends at the chunk's end.
    std::size_t p = stateChunkHeaderSize;
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        if (p >= size)
            return false;
        const std::size_t idLength = bytes[p];
        // p is below size here, so the subtraction cannot wrap. A four-byte id in version 2 needs
        // 1 + 4 + 8 = 13 bytes: with 12 left the read stops.
        if (1 + idLength + valueBytes > size - p)
            return false;
        const std::uint8_t* id = bytes + p + 1;
        const std::uint8_t* values = id + idLength;
        const float plainValue = readFloat32(values);
        const float storedNormalised = hasNormalised ? readFloat32(values + 4) : 0.0f;
        // Advanced before the lookup, so each `continue` below already stands at the next entry.
        p += 1 + idLength + valueBytes;

        // Matched by id, not position, so a chunk survives reordered, added or removed parameters.
        int found = -1;
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            const std::string& candidate = descriptors[i].id;
            if (candidate.size() == idLength && std::memcmp(candidate.data(), id, idLength) == 0) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0)
            continue;

        // The stored position is kept while it still agrees with the plain
        // value under the current descriptor: that restores fractional
        // positions of choices and integers. Otherwise (range, curve or kind
        // changed, or an old chunk) the plain value decides.
        const ParameterDescriptor& descriptor = descriptors[static_cast<std::size_t>(found)];
        float t;
        // The tolerance grows with the value: at plain 1000 it is about 0.1, at 0 it is 0.0001. A
        // NaN on either side fails these comparisons and falls to the other branch.
        if (hasNormalised && storedNormalised >= 0.0f && storedNormalised <= 1.0f &&
            std::fabs(descriptor.toPlain(storedNormalised) - plainValue) <=
                (std::fabs(plainValue) + 1.0f) * 0.0001f) {
            t = storedNormalised;
        } else {
            if (std::isnan(plainValue))
                continue; // no finite value to apply: skipped like an unknown id
            t = descriptor.toNormalised(plainValue);
            if (std::isnan(t))
                continue;
            // storeParameter expects a clamped value; a plain value beyond the current range lands
            // on the nearest end.
            t = std::min(std::max(t, 0.0f), 1.0f);
        }
        // Not setParameterPlain, whose rounding of Integer and Choice values would lose a
        // fractional position.
        storeParameter(found, t);
        if (applied != nullptr)
            (*applied)[static_cast<std::size_t>(found)] = true;
    }

    std::size_t extraSize = 0;
    if (size - p >= 4) {
        const std::uint32_t claimed = readUint32(bytes + p);
        // With 10 bytes left, at most 6 can be claimed. A missing or oversized block is passed
        // over, and the chunk still counts as applied.
        if (claimed != 0 && claimed <= size - p - 4) {
            extraSize = claimed;
            loadExtraState(bytes + p + 4, extraSize);
        }
    }
    stateLoaded(extraSize);

    // Raised last, so the audio thread's reset finds the parameters and the extra state in place.
    requestReset();
    return true;
}

} // namespace tamber
