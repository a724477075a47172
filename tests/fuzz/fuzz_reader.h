// How the fuzz targets read their input: front to back, one value at a time;
// past its end every read gives zeros, so any input is a whole script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;

    bool done() const { return position >= size; }
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    template <typename T> T value()
    {
        std::uint8_t bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = byte();
        T result;
        std::memcpy(&result, bytes, sizeof(T));
        return result;
    }
    std::vector<std::uint8_t> bytes(std::size_t count)
    {
        std::vector<std::uint8_t> result;
        while (count-- > 0 && !done())
            result.push_back(byte());
        return result;
    }
};

} // namespace fuzz
