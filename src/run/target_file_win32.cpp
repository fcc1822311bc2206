#include "target_file.h"

#include "retry_schedule.h"
#include "wide_path_win32.h"

#include <windows.h>

#include <vector>

namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Another program holds the file in a way that refuses this open: a running
// game, another run, or a virus scanner or sync client for a moment.
bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Every open of the target goes through here. It opens an existing file and
// keeps the handle only when it is a file on disk: a device such as CON or a
// named pipe counts as a file that cannot be opened. Reading lets others read
// and write, as the C library's fopen does. Writing lets others only read:
// while the run holds the file, no other program can change, truncate,
// delete or rename it, and a game that holds its runtime open, or another
// run, makes the write access fail. A file held by another program is tried
// again on the schedule, which the caller's other opens share.
HANDLE openDiskFile(const std::vector<wchar_t>& path, DWORD access, RetrySchedule& retries) {
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    const DWORD sharing =
        (access & GENERIC_WRITE) != 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (;;) {
        const HANDLE handle = CreateFileW(path.data(), access, sharing, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            if (GetFileType(handle) != FILE_TYPE_DISK) {
                CloseHandle(handle);
                return INVALID_HANDLE_VALUE;
            }
            return handle;
        }
        if (!heldByAnother(GetLastError())) {
            return INVALID_HANDLE_VALUE;
        }
        const std::uint32_t delay = retries.nextDelayMs();
        if (delay == 0) {
            return INVALID_HANDLE_VALUE;
        }
        Sleep(delay);
    }
}

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

}  // namespace

TargetFile::Access TargetFile::open(const std::string& path) {
    close();
    const std::vector<wchar_t> wide = widePath(path);
    RetrySchedule retries;
    HANDLE handle = openDiskFile(wide, GENERIC_READ | GENERIC_WRITE, retries);
    Access access = Access::ReadWrite;
    if (handle == INVALID_HANDLE_VALUE) {
        handle = openDiskFile(wide, GENERIC_READ, retries);
        access = Access::ReadOnly;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return Access::None;
    }
    native_ = reinterpret_cast<std::intptr_t>(handle);
    return access;
}

bool TargetFile::close() {
    if (native_ == kClosed) {
        return true;
    }
    const bool closed = CloseHandle(handleOf(native_)) != 0;
    native_ = kClosed;
    return closed;
}

bool TargetFile::readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
        DWORD got = 0;
        if (!ReadFile(handleOf(native_), bytes + done, static_cast<DWORD>(length - done), &got,
                      &position) ||
            got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

bool TargetFile::length(std::int64_t& bytes) const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(native_), &size)) {
        return false;
    }
    bytes = size.QuadPart;
    return true;
}

// Opened for writing without write or delete sharing, the file has been held
// against every other writer, another run included, since open(): there is
// nothing more to take.
TargetFile::Lock TargetFile::lockForChange() { return Lock::Taken; }

// For the same reason nothing can have renamed, deleted or replaced the file
// since open(): the path still names it.
bool TargetFile::stillNamedBy(const std::string& /*path*/) const { return true; }

bool TargetFile::writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                         std::size_t& written) {
    OVERLAPPED position = at(offset);
    DWORD done = 0;
    const bool succeeded =
        WriteFile(handleOf(native_), bytes, static_cast<DWORD>(length), &done, &position) != 0;
    written = done;
    // A short write is a failed one: the bytes must land in one piece.
    return succeeded && written == length;
}

bool TargetFile::flush() { return FlushFileBuffers(handleOf(native_)) != 0; }
