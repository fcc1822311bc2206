/*
 * Checks, on byte arrays in memory, how a patch site is recognised and how its id and slot fields
 * are read and written. Expected bytes are spelled out by hand, so byte order and arithmetic are
 * compared with constants. The write test joins the parts: from generated bytes it writes both
 * fields for one id, compares the whole image and reads the id back.
 */
#include "patch_site.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

using PatchSite::FieldsImage;

// An image of the fields' stretch as a file would hold it: pseudo-random
// bytes, so a write that strays past its field shows.
FieldsImage generatedFields() {
    FieldsImage fields{};
    // The seed is fixed, so each call returns the same bytes and a failure can be repeated.
    std::mt19937 random(12345);
    for (auto& byte : fields) {
        byte = static_cast<unsigned char>(random());
    }
    return fields;
}

// Subtracting where the stretch begins turns the slot field's offset into an index into a
// FieldsImage, whose byte 0 is the id's first byte.
constexpr std::size_t kSlotAt =
    static_cast<std::size_t>(PatchSite::kSlotOffsetOffset - PatchSite::kFieldsOffset);

TEST(PatchSiteTest, MarkerDecidesSupport) {
    const struct {
        const char* name;
        PatchSite::MarkerBytes marker;
        bool supported;
    } cases[] = {
        {"marker in file order", {0x53, 0x90, 0x90, 0x90}, true},
        {"marker bytes reversed", {0x90, 0x90, 0x90, 0x53}, false},
        {"one marker byte off", {0x53, 0x90, 0x90, 0x91}, false},
        {"zeros", {0x00, 0x00, 0x00, 0x00}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PatchSite::isSupported(c.marker), c.supported) << c.name;
    }
}

TEST(PatchSiteTest, ReadsIdLittleEndian) {
    FieldsImage fields = generatedFields();
    fields[0] = 0x2A, fields[1] = 0x00, fields[2] = 0x00, fields[3] = 0x00;
    EXPECT_EQ(PatchSite::readVariableId(fields), 42u);
    fields[0] = 0x78, fields[1] = 0x56, fields[2] = 0x34, fields[3] = 0x12;
    EXPECT_EQ(PatchSite::readVariableId(fields), 0x12345678u);
}

// The slot is (id - 1) * 4 in 32 bits: 42 gives 164, and 0 wraps to 0xFFFFFFFC. 0x40000000 gives
// that same slot, so an id cannot be recovered from its slot.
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

TEST(PatchSiteTest, WritesChangeExactlyTheEightFieldBytes) {
    const struct {
        std::uint32_t id;
        unsigned char idBytes[4];
        unsigned char slotBytes[4];
    } cases[] = {
        {42, {0x2A, 0x00, 0x00, 0x00}, {0xA4, 0x00, 0x00, 0x00}},
        {1, {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {12, {0x0C, 0x00, 0x00, 0x00}, {0x2C, 0x00, 0x00, 0x00}},
        {0x40000000u, {0x00, 0x00, 0x00, 0x40}, {0xFC, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        const FieldsImage before = generatedFields();
        FieldsImage fields = before;
        PatchSite::writeVariableId(fields, c.id);
        // Takes the id, not the slot: for 12 the stored value is 44, as 2C 00 00 00.
        PatchSite::writeSlotOffset(fields, c.id);

        FieldsImage expected = before;
        for (std::size_t i = 0; i < 4; ++i) {
            expected[i] = c.idBytes[i];
            expected[kSlotAt + i] = c.slotBytes[i];
        }
        EXPECT_EQ(fields, expected) << c.id;
        EXPECT_EQ(PatchSite::readVariableId(fields), c.id);
    }
}

}  // namespace
