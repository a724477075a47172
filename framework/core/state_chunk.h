// The state chunk: the settings a host stores in its project, written by
// Plugin::writeStateChunk and applied by Plugin::readStateChunk.
//
// Layout, little-endian, no padding:
//   "TAMB", version (u32, written as 2), count (u32),
//   count entries of: idLength (u8), id (idLength bytes), plain (f32),
//                     normalised (f32, only from version 2 on),
//   extraSize (u32), extra (extraSize bytes from saveExtraState).
// Parameters are found by id, so a chunk applies to a parameter set that has
// since gained, lost or reordered parameters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamber {

constexpr char stateChunkMagic[4] = {'T', 'A', 'M', 'B'};
constexpr std::uint32_t stateChunkVersion = 2;
// magic, version and count
constexpr std::size_t stateChunkHeaderSize = 12;

// Little-endian 32-bit access at any alignment: host buffers promise none, and
// an unaligned float load faults on 32-bit ARM.
std::uint32_t readUint32(const std::uint8_t* bytes);
float readFloat32(const std::uint8_t* bytes);
void writeUint32(std::uint8_t* bytes, std::uint32_t value);
void writeFloat32(std::uint8_t* bytes, float value);

} // namespace tamber
