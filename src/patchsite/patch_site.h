#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The patch site of an rpg_rt file that carries the Vornalith modification:
// three little-endian 32-bit fields at fixed offsets. Nothing else in the file
// is read or written.
//
// The operations work on images of the site's bytes, not on the file: the run
// reads the marker and the stretch from the first byte of the ID to the last
// byte of the slot offset, changes the fields in that image, and writes the
// whole stretch back with one write, so the file never holds one new field
// beside an old one.
namespace PatchSite {

constexpr std::int64_t kMarkerOffset = 0x96C94;
constexpr std::int64_t kVariableIdOffset = 0x96CA4;
constexpr std::int64_t kSlotOffsetOffset = 0x96CB1;  // odd on purpose: the field is unaligned
constexpr std::uint32_t kMarker = 0x90909053;        // bytes 53 90 90 90 in file order

// One past the last byte of the slot-offset field: a file shorter than this
// cannot hold the whole site.
constexpr std::int64_t kSiteEnd = kSlotOffsetOffset + 4;

// The stretch that a change rewrites: the ID field, the 9 bytes between the
// fields (written back exactly as read) and the slot-offset field. It lies in
// one 512-byte sector and one 4 KiB page.
constexpr std::int64_t kFieldsOffset = kVariableIdOffset;
constexpr std::size_t kFieldsLength = static_cast<std::size_t>(kSiteEnd - kFieldsOffset);

using MarkerBytes = std::array<unsigned char, 4>;
using FieldsImage = std::array<unsigned char, kFieldsLength>;

// True when the four marker bytes form kMarker.
bool isSupported(const MarkerBytes& marker);

std::uint32_t readVariableId(const FieldsImage& fields);

// The place of variable `variableId`'s 4-byte cell in the game's variable
// table, whose first cell belongs to variable 1; wraps modulo 2^32.
std::uint32_t slotOffsetFor(std::uint32_t variableId);

void writeVariableId(FieldsImage& fields, std::uint32_t variableId);

// Stores the slot offset that belongs to `variableId`.
void writeSlotOffset(FieldsImage& fields, std::uint32_t variableId);

}  // namespace PatchSite
