#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The rpg_rt file named on the command line, opened once and used through
// positioned reads and writes, so no operation depends on where another left
// a file position. Each platform has one implementation file, chosen by the
// build. Only regular files count: a directory, a FIFO or a device is treated
// as a file that cannot be opened, and looking at one never blocks.
namespace TargetFile {

// What each platform keeps of an open target.
struct File;

// A standard stream that is the target file itself (a caller's `>>RPG_RT.exe`)
// is put on the null device before the console is set up, so that the
// console text is never written into the game and the entry never read from
// it.
void keepStandardStreamsOff(const std::string& path);

// Opens the file for reading and closes it again: true when that worked.
bool canOpenForReading(const std::string& path);

// Opens the file for reading and writing, without creating or truncating it;
// when writing is refused, for reading only, with `writable` false. Returns
// nullptr when neither works. On Windows no other program may write, delete
// or rename the file while it is open for writing.
File* open(const std::string& path, bool& writable);

// Closes the file and frees `file`; false when the system reported an error
// on closing (for a file that was written: the change may not have reached
// it).
bool close(File* file);

// Reads exactly `length` bytes at `offset`; false when the file ends before
// them or the read fails.
bool readAt(File* file, std::int64_t offset, unsigned char* bytes, std::size_t length);

// The file's length in bytes, in 64 bits; false when it cannot be told.
bool length(File* file, std::int64_t& bytes);

// Takes the lock that keeps other runs from changing the file until it is
// closed, waiting for a run that holds it. On Windows the file is already
// held against writers from the moment it is opened.
bool lockForChange(File* file);

// True when `path` still names the very file that was opened, and not one
// that has replaced it since.
bool stillNamedBy(File* file, const std::string& path);

// Writes all `length` bytes at `offset` with one positioned write; false when
// the write fails or is short. `written` tells how many bytes reached the
// file: 0 when a failed write changed nothing.
bool writeAt(File* file, std::int64_t offset, const unsigned char* bytes, std::size_t length,
             std::size_t& written);

// Pushes what was written through to the disk.
bool flush(File* file);

// While the change is being written, the signals that end the process
// (Ctrl+C among them) wait; they take effect when it is released, so the file
// holds the old bytes or the new ones in full. Nothing to do on Windows.
void holdInterruptions();
void releaseInterruptions();

}  // namespace TargetFile
