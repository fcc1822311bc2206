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
    bool writable = false;
    TargetFile::File* file = TargetFile::open(scratch.path(), writable);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(writable);

    std::int64_t length = 0;
    ASSERT_TRUE(TargetFile::length(file, length));
    EXPECT_EQ(length, 100);

    unsigned char bytes[4] = {};
    ASSERT_TRUE(TargetFile::readAt(file, 96, bytes, sizeof bytes));
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(written.begin() + 96, written.end()));
    // Reads that reach past the end fail instead of making up bytes.
    EXPECT_FALSE(TargetFile::readAt(file, 97, bytes, sizeof bytes));
    EXPECT_FALSE(TargetFile::readAt(file, 100, bytes, 1));
    EXPECT_TRUE(TargetFile::close(file));
}

TEST(TargetFileTest, PositionedWriteChangesOnlyItsBytesAndKeepsTheLength) {
    const Bytes before = counting(64);
    const ScratchFile scratch("target_file_write.bin", before);
    bool writable = false;
    TargetFile::File* file = TargetFile::open(scratch.path(), writable);
    ASSERT_NE(file, nullptr);
    const unsigned char change[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(TargetFile::lockForChange(file));
    EXPECT_TRUE(TargetFile::stillNamedBy(file, scratch.path()));
    std::size_t written = 0;
    ASSERT_TRUE(TargetFile::writeAt(file, 10, change, sizeof change, written));
    EXPECT_EQ(written, sizeof change);
    ASSERT_TRUE(TargetFile::flush(file));
    ASSERT_TRUE(TargetFile::close(file));

    Bytes expected = before;
    expected[10] = 0xAA, expected[11] = 0xBB, expected[12] = 0xCC;
    EXPECT_EQ(scratch.contents(), expected);
}

TEST(TargetFileTest, MissingFileOpensNeitherWay) {
    bool writable = true;
    EXPECT_EQ(TargetFile::open("target_file_missing.bin", writable), nullptr);
    EXPECT_FALSE(TargetFile::canOpenForReading("target_file_missing.bin"));
    EXPECT_FALSE(TargetFile::canOpenForReading(""));
}

}  // namespace
