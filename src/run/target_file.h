#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The rpg_rt file named on the command line, opened once and used through
// positioned reads and writes, so no operation depends on where another left
// a file position. It closes itself when it goes out of scope; close() is
// there to learn whether closing succeeded. Each platform has one
// implementation file, chosen by the build. Only regular files count: a
// directory, a FIFO or a device is a file that cannot be opened, and looking
// at one never blocks.
class TargetFile {
public:
    enum class Access {
        None,       // not found, not a regular file, or not readable
        ReadOnly,   // writing is refused (read-only, or held by the game on Windows)
        ReadWrite,
    };
    enum class Lock {
        Taken,        // no other run changes the file until it is closed
        Unsupported,  // the file system cannot lock (ENOLCK, EOPNOTSUPP)
        Failed,
    };

    TargetFile() = default;
    ~TargetFile();
    TargetFile(TargetFile&& other) noexcept;
    TargetFile& operator=(TargetFile&& other) noexcept;
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Opens the file for reading and writing, without creating or truncating
    // it; when writing is refused, for reading only. On Windows no other
    // program may write, delete or rename the file while it is open for
    // writing, and a file held for a moment by a virus scanner or a sync
    // client is tried again for about a second and a half.
    Access open(const std::string& path);

    // Closes the file; false when the system reported an error on closing
    // (for a file that was written: the change may not have reached it).
    bool close();

    // Reads exactly `length` bytes at `offset`; false when the file ends
    // before them or the read fails.
    bool readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const;

    // The file's length in bytes, in 64 bits; false when it cannot be told.
    bool length(std::int64_t& bytes) const;

    // Takes the lock that keeps other runs from changing the file until it
    // is closed, waiting for a run that holds it (POSIX: flock). On Windows
    // the file has been held against other writers since open(): Taken.
    Lock lockForChange();

    // True when `path` still names the very file that was opened, and not
    // one that has replaced it since. On Windows a file open for writing
    // cannot be replaced: true.
    bool stillNamedBy(const std::string& path) const;

    // Writes all `length` bytes at `offset` with one positioned write; false
    // when the write fails or is short. `written` tells how many bytes
    // reached the file: 0 when a failed write changed nothing.
    bool writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                 std::size_t& written);

    // Pushes what was written through to the disk.
    bool flush();

private:
    // The platform's descriptor or handle; -1 (INVALID_HANDLE_VALUE) when
    // closed.
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t native_ = kClosed;
};
