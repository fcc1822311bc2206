#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The patch site of a Vornalith rpg_rt file: three little-endian 32-bit
// fields at fixed offsets. The operations work on images of its bytes, which
// the run writes back with one write, so no new field stands beside an old.
namespace PatchSite {

constexpr std::int64_t kMarkerOffset = 0x96C94;
constexpr std::int64_t kVariableIdOffset = 0x96CA4;
constexpr std::int64_t kSlotOffsetOffset = 0x96CB1;  // odd on purpose: the field is unaligned
constexpr std::uint32_t kMarker = 0x90909053;        // bytes 53 90 90 90 in file order

// One past the slot-offset field's last byte.
constexpr std::int64_t kSiteEnd = kSlotOffsetOffset + 4;

// What a change rewrites: the ID, the 9 bytes between (as read) and the slot
// offset, within one 512-byte sector, so one write cannot be torn.
constexpr std::int64_t kFieldsOffset = kVariableIdOffset;
constexpr std::size_t kFieldsLength = static_cast<std::size_t>(kSiteEnd - kFieldsOffset);
static_assert(kFieldsOffset / 512 == (kSiteEnd - 1) / 512, "the fields cross a sector");

using MarkerBytes = std::array<unsigned char, 4>;
using FieldsImage = std::array<unsigned char, kFieldsLength>;

bool isSupported(const MarkerBytes& marker);

std::uint32_t readVariableId(const FieldsImage& fields);

// Where variable `variableId`'s 4-byte cell lies in the variable table,
// which starts at variable 1; wraps modulo 2^32.
std::uint32_t slotOffsetFor(std::uint32_t variableId);

void writeVariableId(FieldsImage& fields, std::uint32_t variableId);

void writeSlotOffset(FieldsImage& fields, std::uint32_t variableId);

}  // namespace PatchSite
