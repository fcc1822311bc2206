#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a step went, named by the ending it calls for; the run alone turns it
// into a message.
enum class Outcome {
    Done,          // the step did what it was for
    NotFound,      // the path names no regular file that can be opened
    NotASite,      // no whole patch site, or the path names another file now
    CannotWrite,   // read-only, in use, or held by another past the tries
    MaybeDamaged,  // a failed change whose undo is not known to have worked
    InvalidId,     // the entry names no variable
};

// The rpg_rt file named on the command line, used through positioned reads
// and writes only. One implementation file per platform.
class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile() { close(); }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Looks at `path` without opening it for data or waiting: NotFound where
    // it is no regular file (Linux). Before the console starts, so that a
    // standard stream that is this file can go to the null device.
    Outcome look(const std::string& path);

    // Opens what look() found, never creating or truncating: Done,
    // CannotWrite where only reading is allowed (Linux), or NotFound.
    Outcome open(const std::string& path);

    // False when the system reported an error on closing.
    bool close();

    // Reads exactly `length` bytes: Done, NotASite (short or failed), or
    // CannotWrite (Windows: another's byte lock outlasted the tries).
    Outcome readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const;

    // Before the prompt: Done, or CannotWrite where another process runs the
    // file past the tries (Linux: maps it; Windows: its sharing refuses
    // writing, as a read-only file does).
    Outcome lookForUsers(const std::string& path);

    // Locks [offset, offset + length) until the close, then looks for users
    // again (Linux: keeping the lease that says there are none). Done or
    // CannotWrite.
    Outcome lockForChange(std::int64_t offset, std::int64_t length);

    // Done while `path` still names the opened file, else NotASite. Nothing
    // slow may come between it and the write.
    Outcome lastLook(const std::string& path) const;

    // One positioned write; `written` is how many bytes reached the file.
    bool writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                 std::size_t& written);

    bool flush();

    // Device and inode on Linux, volume serial and file index on Windows.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t file = 0;
        bool operator==(const Identity& other) const {
            return device == other.device && file == other.file;
        }
        bool operator!=(const Identity& other) const { return !(*this == other); }
    };

private:
    static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
    // The open file; on Linux from look() to open() the O_PATH descriptor.
    std::intptr_t native_ = kClosed;
    Identity identity_;
};
