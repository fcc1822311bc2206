#pragma once

#include <cstdint>
#include <cstdio>

// The patch site of an rpg_rt file that carries the Vornalith modification:
// three little-endian 32-bit fields at fixed offsets. Nothing else in the file
// is read or written. Every operation seeks to its own field first, so none
// depends on where an earlier one left the stream.
namespace PatchSite {

constexpr long kMarkerOffset = 0x96C94;
constexpr long kVariableIdOffset = 0x96CA4;
constexpr long kSlotOffsetOffset = 0x96CB1;  // odd on purpose: the field is unaligned
constexpr std::uint32_t kMarker = 0x90909053;  // bytes 53 90 90 90 in file order

// One past the last byte of the slot-offset field: a file shorter than this
// cannot hold the whole site.
constexpr long kSiteEnd = kSlotOffsetOffset + 4;

// True when the four bytes at the marker offset form kMarker.
bool isSupported(std::FILE* file);

// True when the file is long enough to hold every field of the site, so that
// writing them never lengthens it.
bool holdsWholeSite(std::FILE* file);

// The control variable ID. Bytes past the end of the file read as zero; a
// stream that is not open or cannot be read gives 0.
std::uint32_t readVariableId(std::FILE* file);

// The place of variable `variableId`'s 4-byte cell in the game's variable
// table, whose first cell belongs to variable 1; wraps modulo 2^32.
std::uint32_t slotOffsetFor(std::uint32_t variableId);

// Each write pushes its four bytes through to the operating system before it
// returns, so `true` means the bytes reached the file, not just a buffer.
bool writeVariableId(std::FILE* file, std::uint32_t variableId);
bool writeSlotOffset(std::FILE* file, std::uint32_t variableId);

// The two written fields as the file holds them before a change, so that a
// change that fails part way can be undone. The slot offset is read only for
// this: it is put back as found, never checked or shown.
struct FieldSnapshot {
    std::uint32_t variableId;
    std::uint32_t slotOffset;
};
FieldSnapshot takeSnapshot(std::FILE* file);
bool restoreSnapshot(std::FILE* file, const FieldSnapshot& snapshot);

}  // namespace PatchSite
