#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a step of the run went, named by the ending it calls for: every step
// that can fail says which, and the run alone turns that into a message.
enum class Outcome {
    Done,          // the step did what it was for
    NotFound,      // the path names no regular file that can be opened
    NotASite,      // no whole patch site, or the path names another file now
    CannotWrite,   // read-only, in use, or held by another past the tries
    MaybeDamaged,  // a failed change whose undo is not known to have worked
    InvalidId,     // the entry names no variable
};

// The rpg_rt file named on the command line: opened once, used through
// positioned reads and writes only, and known by the identity of the file
// that was opened. One implementation file per platform.
class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile() { close(); }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Looks at what `path` names without opening it for data and without
    // waiting: NotFound where it is no regular file (Linux). Called before
    // the console first uses the standard streams: one that is this file is
    // moved to the null device.
    Outcome look(const std::string& path);

    // Opens the file that look() found, after the banner, without creating
    // or truncating it: Done, CannotWrite where only reading is allowed
    // (Linux), or NotFound. Another program that holds it for a moment is
    // waited for on the schedule.
    Outcome open(const std::string& path);

    // False when the system reported an error on closing.
    bool close();

    // Reads exactly `length` bytes at `offset`: Done, NotASite (a short or
    // failed read, never taken as zeros), or CannotWrite (Windows: another
    // program's byte-range lock outlasted the tries).
    Outcome readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const;

    // After the current ID is shown, before the prompt: Done, or CannotWrite
    // where another process runs the file past the tries (Linux: maps it, as
    // a game under Wine maps its executable; Windows: its sharing mode
    // refuses writing, which also a read-only file does).
    Outcome lookForUsers(const std::string& path);

    // Just before the change: locks the bytes [offset, offset + length)
    // against other runs and programs until the file is closed, then looks
    // for users again (Linux: keeping the lease that says there are none).
    // Done or CannotWrite.
    Outcome lockForChange(std::int64_t offset, std::int64_t length);

    // The last look before the write: Done while `path` still names the
    // opened file, NotASite otherwise. Nothing slow comes between it and the
    // write.
    Outcome lastLook(const std::string& path) const;

    // One positioned write of all `length` bytes; `written` is how many
    // reached the file (0 when a failed write changed nothing).
    bool writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                 std::size_t& written);

    bool flush();

    // What names a file whatever path leads to it: device and inode on
    // Linux, volume serial number and file index on Windows.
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
    std::intptr_t native_ = kClosed;
    Identity identity_;
};
