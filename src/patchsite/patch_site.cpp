#include "patch_site.h"

namespace PatchSite {
namespace {

// Reads the little-endian field at `offset`; bytes the file does not have
// count as zero.
std::uint32_t readField(std::FILE* file, long offset) {
    if (file == nullptr || std::fseek(file, offset, SEEK_SET) != 0) {
        return 0;
    }
    unsigned char bytes[4] = {0, 0, 0, 0};
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    if (got < sizeof bytes && std::ferror(file)) {
        std::clearerr(file);
        return 0;
    }
    return static_cast<std::uint32_t>(bytes[0]) |
           static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 |
           static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool writeField(std::FILE* file, long offset, std::uint32_t value) {
    if (file == nullptr || std::fseek(file, offset, SEEK_SET) != 0) {
        return false;
    }
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value),
        static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 24),
    };
    const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    return std::fflush(file) == 0 && written;
}

}  // namespace

bool isSupported(std::FILE* file) {
    return readField(file, kMarkerOffset) == kMarker;
}

bool holdsWholeSite(std::FILE* file) {
    return file != nullptr && std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= kSiteEnd;
}

std::uint32_t readVariableId(std::FILE* file) {
    return readField(file, kVariableIdOffset);
}

std::uint32_t slotOffsetFor(std::uint32_t variableId) {
    return (variableId - 1u) * 4u;
}

bool writeVariableId(std::FILE* file, std::uint32_t variableId) {
    return writeField(file, kVariableIdOffset, variableId);
}

bool writeSlotOffset(std::FILE* file, std::uint32_t variableId) {
    return writeField(file, kSlotOffsetOffset, slotOffsetFor(variableId));
}

FieldSnapshot takeSnapshot(std::FILE* file) {
    return {readField(file, kVariableIdOffset), readField(file, kSlotOffsetOffset)};
}

bool restoreSnapshot(std::FILE* file, const FieldSnapshot& snapshot) {
    const bool idRestored = writeField(file, kVariableIdOffset, snapshot.variableId);
    const bool slotRestored = writeField(file, kSlotOffsetOffset, snapshot.slotOffset);
    return idRestored && slotRestored;
}

}  // namespace PatchSite
