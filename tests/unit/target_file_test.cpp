/*
 * Runs TargetFile against small real files in the working folder. A test looks at a path before
 * opening it; the write test then looks for users, locks the range and takes a last look, in that
 * order, before it writes. The written file is read back through plain stdio, so the write is
 * judged by what reached the file and not by TargetFile's own reads.
 */
#include "target_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A file in the working folder holding `bytes`, removed afterwards.
class ScratchFile {
public:
    ScratchFile(const char* name, const Bytes& bytes) : path_(name) {
        std::FILE* file = std::fopen(name, "wb");
        if (file != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

    Bytes contents() const {
        Bytes bytes;
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        if (file != nullptr) {
            // c stays an int so that a 0xFF byte is not mistaken for EOF.
            for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
                bytes.push_back(static_cast<unsigned char>(c));
            }
            std::fclose(file);
        }
        return bytes;
    }

private:
    std::string path_;
};

// Neighbouring bytes differ by 7 modulo 256 and no value repeats within 256 bytes, so data read
// from a wrong offset cannot match: byte 96 is 161, byte 97 is 168.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return bytes;
}

TEST(TargetFileTest, ReadsExactlyTheBytesAskedForOrFails) {
    const Bytes written = counting(100);
    const ScratchFile scratch("target_file_read.bin", written);
    TargetFile file;
    ASSERT_EQ(file.look(scratch.path()), Outcome::Done);
    ASSERT_EQ(file.open(scratch.path()), Outcome::Done);

    unsigned char bytes[4] = {};
    // 96 + 4 is exactly the length of 100, the last position where a four-byte read fits.
    ASSERT_EQ(file.readAt(96, bytes, sizeof bytes), Outcome::Done);
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(written.begin() + 96, written.end()));
    // Reads that reach past the end fail instead of making up bytes.
    EXPECT_EQ(file.readAt(97, bytes, sizeof bytes), Outcome::NotASite);
    EXPECT_EQ(file.readAt(100, bytes, 1), Outcome::NotASite);
    EXPECT_TRUE(file.close());
}

TEST(TargetFileTest, PositionedWriteChangesOnlyItsBytesAndKeepsTheLength) {
    const Bytes before = counting(64);
    const ScratchFile scratch("target_file_write.bin", before);
    TargetFile file;
    ASSERT_EQ(file.look(scratch.path()), Outcome::Done);
    ASSERT_EQ(file.open(scratch.path()), Outcome::Done);
    ASSERT_EQ(file.lookForUsers(scratch.path()), Outcome::Done);
    const unsigned char change[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(file.lockForChange(0, 64), Outcome::Done);
    ASSERT_EQ(file.lastLook(scratch.path()), Outcome::Done);
    std::size_t written = 0;
    ASSERT_TRUE(file.writeAt(10, change, sizeof change, written));
    EXPECT_EQ(written, sizeof change);
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.close());

    // Bytes 10 to 12 held 0x47, 0x4E and 0x55, so each of the three has to change; comparing the
    // full contents also covers the length.
    Bytes expected = before;
    expected[10] = 0xAA, expected[11] = 0xBB, expected[12] = 0xCC;
    EXPECT_EQ(scratch.contents(), expected);
}

TEST(TargetFileTest, MissingFileOpensNeitherWay) {
    for (const char* path : {"target_file_missing.bin", ""}) {
        TargetFile file;
        const Outcome looked = file.look(path);
        // Either look() or open() may report the absence: open() is tried only when look() gave
        // Done, and whichever answered last must say NotFound.
        EXPECT_EQ(looked == Outcome::Done ? file.open(path) : looked, Outcome::NotFound)
            << '"' << path << '"';
        EXPECT_TRUE(file.close());  // nothing open: nothing to fail
    }
}

}  // namespace
