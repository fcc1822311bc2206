#include "patch_site.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A file of pseudo-random bytes, with `marker` (if any) at the marker offset.
Bytes generatedFile(std::size_t size, const Bytes& marker = {0x53, 0x90, 0x90, 0x90}) {
    Bytes bytes(size);
    std::mt19937 random(12345);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    for (std::size_t i = 0; i < marker.size() && PatchSite::kMarkerOffset + i < size; ++i) {
        bytes[PatchSite::kMarkerOffset + i] = marker[i];
    }
    return bytes;
}

void place(Bytes& bytes, long offset, const Bytes& field) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        bytes[static_cast<std::size_t>(offset) + i] = field[i];
    }
}

// A temporary file holding `bytes`, open for reading and writing.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes) : file_(std::tmpfile()) {
        if (file_ != nullptr && !bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
            std::fflush(file_);
        }
    }
    ~TempFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::FILE* get() const { return file_; }

    Bytes contents() const {
        std::fflush(file_);
        std::fseek(file_, 0, SEEK_END);
        Bytes bytes(static_cast<std::size_t>(std::ftell(file_)));
        std::fseek(file_, 0, SEEK_SET);
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file_);
        bytes.resize(got);
        return bytes;
    }

private:
    std::FILE* file_;
};

constexpr std::size_t kTypicalSize = 634880;  // 620 KiB, like a real runtime

TEST(PatchSiteTest, MarkerDecidesSupport) {
    struct Case {
        const char* name;
        std::size_t size;
        Bytes marker;
        bool supported;
    };
    const Case cases[] = {
        {"marker in file order", kTypicalSize, {0x53, 0x90, 0x90, 0x90}, true},
        {"marker bytes reversed", kTypicalSize, {0x90, 0x90, 0x90, 0x53}, false},
        {"one marker byte off", kTypicalSize, {0x53, 0x90, 0x90, 0x91}, false},
        {"file ends exactly after the marker", 0x96C98, {0x53, 0x90, 0x90, 0x90}, true},
        {"file ends inside the marker", 0x96C97, {0x53, 0x90, 0x90, 0x90}, false},
        {"empty file", 0, {}, false},
    };
    for (const Case& c : cases) {
        TempFile file(generatedFile(c.size, c.marker));
        ASSERT_NE(file.get(), nullptr);
        EXPECT_EQ(PatchSite::isSupported(file.get()), c.supported) << c.name;
    }
    EXPECT_FALSE(PatchSite::isSupported(nullptr));
}

TEST(PatchSiteTest, WholeSiteNeedsTheLastSlotByte) {
    TempFile complete(generatedFile(PatchSite::kSiteEnd));
    TempFile short_by_one(generatedFile(PatchSite::kSiteEnd - 1));
    EXPECT_TRUE(PatchSite::holdsWholeSite(complete.get()));
    EXPECT_FALSE(PatchSite::holdsWholeSite(short_by_one.get()));
    EXPECT_FALSE(PatchSite::holdsWholeSite(nullptr));
}

TEST(PatchSiteTest, ReadsIdLittleEndianWithMissingBytesAsZero) {
    Bytes bytes = generatedFile(kTypicalSize);
    place(bytes, PatchSite::kVariableIdOffset, {0x2A, 0x00, 0x00, 0x00});
    TempFile typical(bytes);
    EXPECT_EQ(PatchSite::readVariableId(typical.get()), 42u);

    bytes = generatedFile(kTypicalSize);
    place(bytes, PatchSite::kVariableIdOffset, {0x78, 0x56, 0x34, 0x12});
    TempFile wide(bytes);
    EXPECT_EQ(PatchSite::readVariableId(wide.get()), 0x12345678u);

    // The file ends two bytes into the ID: the missing high bytes read as 0.
    bytes.resize(static_cast<std::size_t>(PatchSite::kVariableIdOffset) + 2);
    TempFile cut(bytes);
    EXPECT_EQ(PatchSite::readVariableId(cut.get()), 0x5678u);

    EXPECT_EQ(PatchSite::readVariableId(nullptr), 0u);
}

TEST(PatchSiteTest, SlotOffsetWrapsModulo2To32) {
    const struct {
        std::uint32_t id;
        std::uint32_t slot;
    } cases[] = {{1, 0}, {2, 4}, {42, 164}, {0, 0xFFFFFFFCu}, {0x40000000u, 0xFFFFFFFCu},
                 {0x40000001u, 0}, {0xFFFFFFFFu, 0xFFFFFFF8u}};
    for (const auto& c : cases) {
        EXPECT_EQ(PatchSite::slotOffsetFor(c.id), c.slot) << c.id;
    }
}

// Writes `id` into a generated file and returns the bytes afterwards.
TEST(PatchSiteTest, WritesChangeExactlyTheEightFieldBytes) {
    const struct {
        std::uint32_t id;
        Bytes idBytes;
        Bytes slotBytes;
    } cases[] = {
        {42, {0x2A, 0x00, 0x00, 0x00}, {0xA4, 0x00, 0x00, 0x00}},
        {1, {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {12, {0x0C, 0x00, 0x00, 0x00}, {0x2C, 0x00, 0x00, 0x00}},
        {0x40000000u, {0x00, 0x00, 0x00, 0x40}, {0xFC, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        const Bytes before = generatedFile(kTypicalSize);
        TempFile file(before);
        ASSERT_TRUE(PatchSite::writeVariableId(file.get(), c.id));
        ASSERT_TRUE(PatchSite::writeSlotOffset(file.get(), c.id));

        Bytes expected = before;
        place(expected, PatchSite::kVariableIdOffset, c.idBytes);
        place(expected, PatchSite::kSlotOffsetOffset, c.slotBytes);
        EXPECT_EQ(file.contents(), expected) << c.id;
        EXPECT_EQ(PatchSite::readVariableId(file.get()), c.id);
    }
}

TEST(PatchSiteTest, OperationsDoNotDependOnEachOthersPosition) {
    Bytes bytes = generatedFile(kTypicalSize);
    place(bytes, PatchSite::kVariableIdOffset, {0x05, 0x00, 0x00, 0x00});
    TempFile file(bytes);
    // Leave the stream somewhere unrelated between operations.
    std::fseek(file.get(), 17, SEEK_SET);
    EXPECT_EQ(PatchSite::readVariableId(file.get()), 5u);
    ASSERT_TRUE(PatchSite::writeSlotOffset(file.get(), 7));
    EXPECT_TRUE(PatchSite::isSupported(file.get()));
    EXPECT_EQ(PatchSite::readVariableId(file.get()), 5u);
}

TEST(PatchSiteTest, SnapshotPutsBothFieldsBackAsFound) {
    const Bytes before = generatedFile(kTypicalSize);
    TempFile file(before);
    const PatchSite::FieldSnapshot snapshot = PatchSite::takeSnapshot(file.get());
    ASSERT_TRUE(PatchSite::writeVariableId(file.get(), 42));
    ASSERT_TRUE(PatchSite::writeSlotOffset(file.get(), 42));
    ASSERT_NE(file.contents(), before);
    ASSERT_TRUE(PatchSite::restoreSnapshot(file.get(), snapshot));
    EXPECT_EQ(file.contents(), before);
    EXPECT_FALSE(PatchSite::restoreSnapshot(nullptr, snapshot));
}

TEST(PatchSiteTest, WritesFailWithoutAStream) {
    EXPECT_FALSE(PatchSite::writeVariableId(nullptr, 42));
    EXPECT_FALSE(PatchSite::writeSlotOffset(nullptr, 42));
}

}  // namespace
