#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The rpg_rt file named on the command line: opened once, used through
// positioned reads and writes (so no operation depends on where another left
// a file position), and known by its identity, the device and inode (Windows:
// the volume and file index) of the file that was opened. It closes itself
// when it goes out of scope; close() is there to learn whether closing
// succeeded. Each platform has one implementation file, chosen by the build.
// Only regular files count: a directory, a FIFO or a device is a file that
// cannot be opened, and looking at one never blocks.
class TargetFile {
public:
    enum class Access {
        None,       // not found, not a regular file, or not readable
        ReadOnly,   // writing is refused: read-only, or in use by a running game
        ReadWrite,
    };
    // What a read gave.
    enum class Read {
        Done,
        Failed,  // the file ends before the bytes, or the read failed
        Held,    // another program still holds a lock on the bytes after the tries
    };
    // What the look just before the change found.
    enum class Recheck {
        Locked,         // no other run changes the file until it is closed
        NoLocking,      // the file system cannot lock (ENOLCK, EOPNOTSUPP): go on without
        Changed,        // the path no longer names the file that was opened
        HeldElsewhere,  // another program holds the lock, or runs the file, after the tries
        Failed,         // the lock could not be taken
    };

    TargetFile() = default;
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Opens the file for reading and writing, without creating or truncating
    // it; when writing is refused, for reading only. Called once, after the
    // process guard has filled closed standard streams and before the console
    // first uses them: a standard stream that is this same file (a caller's
    // `>>RPG_RT.exe`, `<RPG_RT.exe`) is put on the null device and what it
    // held is closed, so the console never writes into the game nor reads the
    // entry from it. A file that another program holds for a moment is tried
    // again on the retry schedule (Windows: a sharing violation; Linux: a
    // lease being broken). Linux: a file that another process maps, as a game
    // running under Wine maps its executable, is in use: ReadOnly.
    Access open(const std::string& path);

    // Closes the file; false when the system reported an error on closing
    // (for a file that was written: the change may not have reached it).
    bool close();

    // Reads exactly `length` bytes at `offset`. Windows: a byte-range lock
    // of another program is tried again on the retry schedule.
    Read readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const;

    // The file's length in bytes, in 64 bits; false when it cannot be told.
    bool length(std::int64_t& bytes) const;

    // Just before the change: takes the lock that keeps other runs from
    // changing the file until it is closed (Linux: flock, tried on the retry
    // schedule while another holds it; Windows: held against other writers
    // since open()), and checks that `path` still names the very file that
    // was opened and (Linux) that no other process has mapped it since.
    Recheck lockAndRecheck(const std::string& path);

    // Writes all `length` bytes at `offset` with one positioned write; false
    // when the write fails or is short. `written` tells how many bytes
    // reached the file: 0 when a failed write changed nothing. Windows: a
    // byte-range lock of another program is tried again on the schedule.
    bool writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                 std::size_t& written);

    // Pushes what was written through to the disk.
    bool flush();

private:
    // The platform's descriptor or handle; -1 (INVALID_HANDLE_VALUE) when
    // closed.
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t native_ = kClosed;
    // The identity of the opened file: device and inode, or volume serial
    // number and file index.
    std::uint64_t volume_ = 0;
    std::uint64_t index_ = 0;
};
