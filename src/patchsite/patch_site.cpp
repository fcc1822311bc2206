/*
 * Decodes and encodes the site's fields in memory images; the caller does the file reads and
 * writes. A change needs both writers called with the same ID, as neither touches the other's
 * field.
 */
#include "patch_site.h"

namespace PatchSite {
namespace {

constexpr std::size_t kIdAt = 0;
// 0x96CB1 - 0x96CA4 = 13, an unaligned index, hence the bytewise access.
constexpr std::size_t kSlotAt = static_cast<std::size_t>(kSlotOffsetOffset - kFieldsOffset);

std::uint32_t littleEndianAt(const unsigned char* bytes) {
    // Widened first: a byte of 0x80 or more shifted by 24 would overflow int.
    return static_cast<std::uint32_t>(bytes[0]) |
           static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 |
           static_cast<std::uint32_t>(bytes[3]) << 24;
}

void storeLittleEndian(unsigned char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

bool isSupported(const MarkerBytes& marker) {
    return littleEndianAt(marker.data()) == kMarker;
}

std::uint32_t readVariableId(const FieldsImage& fields) {
    return littleEndianAt(fields.data() + kIdAt);
}

std::uint32_t slotOffsetFor(std::uint32_t variableId) {
    // ID 3 gives 8; ID 0 wraps to 0xFFFFFFFC, the same offset as ID 0x40000000.
    return (variableId - 1u) * 4u;
}

void writeVariableId(FieldsImage& fields, std::uint32_t variableId) {
    storeLittleEndian(fields.data() + kIdAt, variableId);
}

void writeSlotOffset(FieldsImage& fields, std::uint32_t variableId) {
    storeLittleEndian(fields.data() + kSlotAt, slotOffsetFor(variableId));
}

}  // namespace PatchSite
