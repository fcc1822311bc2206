#include "target_file.h"

#include "retry_schedule.h"
#include "wide_path_win32.h"

#include <windows.h>

#include <vector>

namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Another program holds the file, or bytes of it, in a way that refuses this
// open, read or write: a running game, another run, a byte-range lock, or a
// virus scanner or sync client for a moment.
bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// After an attempt that another program's hold refused: waits for the next
// try, or false when the schedule's time is up.
bool waitForNextTry(RetrySchedule& retries) {
    const std::uint32_t delayMs = retries.nextDelayMs();
    if (delayMs == 0) {
        return false;
    }
    Sleep(delayMs);
    return true;
}

// The volume and the index that name a file on disk, whatever path leads to
// it; false for a handle that is not a file on disk.
bool identify(HANDLE handle, std::uint64_t& volume, std::uint64_t& index) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    volume = information.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
            information.nFileIndexLow;
    return true;
}

// The identity of the file a path names now. No access is asked for, so the
// open is refused by no sharing mode: only the identity is wanted.
bool identifyPath(const std::vector<wchar_t>& path, std::uint64_t& volume, std::uint64_t& index) {
    if (path.empty()) {
        return false;
    }
    const HANDLE named =
        CreateFileW(path.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool known = identify(named, volume, index);
    if (named != INVALID_HANDLE_VALUE) {
        CloseHandle(named);
    }
    return known;
}

// A standard handle that is the target itself (`>>RPG_RT.exe`) is put on the
// null device and closed, so that nothing of the program's reaches the file
// through it and its access does not stand in the way of the program's own
// open. (A caller that keeps its own handle on the file and shares no
// writing, as cmd's `>>` does, still makes the open for writing fail: the
// run then ends with its message on the null device, the file untouched.)
// All three are looked at before any is closed, and one handle that is two
// streams is closed once.
void keepStandardStreamsOff(std::uint64_t volume, std::uint64_t index) {
    const DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    constexpr std::size_t kCount = sizeof kStreams / sizeof kStreams[0];
    HANDLE streams[kCount] = {};
    bool onTarget[kCount] = {};
    for (std::size_t i = 0; i < kCount; ++i) {
        streams[i] = GetStdHandle(kStreams[i]);
        std::uint64_t streamVolume = 0;
        std::uint64_t streamIndex = 0;
        onTarget[i] = identify(streams[i], streamVolume, streamIndex) &&
                      streamVolume == volume && streamIndex == index;
    }
    HANDLE null = INVALID_HANDLE_VALUE;
    for (std::size_t i = 0; i < kCount; ++i) {
        if (!onTarget[i]) {
            continue;
        }
        if (null == INVALID_HANDLE_VALUE) {
            null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        SetStdHandle(kStreams[i], null);
    }
    for (std::size_t i = 0; i < kCount; ++i) {
        bool closedAlready = false;
        for (std::size_t j = 0; j < i; ++j) {
            closedAlready = closedAlready || (onTarget[j] && streams[j] == streams[i]);
        }
        if (onTarget[i] && !closedAlready) {
            CloseHandle(streams[i]);
        }
    }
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
        if (!heldByAnother(GetLastError()) || !waitForNextTry(retries)) {
            return INVALID_HANDLE_VALUE;
        }
    }
}

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

}  // namespace

// The standard handles are looked at before the open for writing, which a
// handle of the caller's on the same file would refuse.
TargetFile::Access TargetFile::open(const std::string& path) {
    const std::vector<wchar_t> wide = widePath(path);
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    if (identifyPath(wide, volume, index)) {
        keepStandardStreamsOff(volume, index);
    }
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
    if (!identify(handle, volume_, index_)) {
        return Access::None;  // closed by the destructor
    }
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

TargetFile::Read TargetFile::readAt(std::int64_t offset, unsigned char* bytes,
                                    std::size_t length) const {
    RetrySchedule retries;
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
        DWORD got = 0;
        if (ReadFile(handleOf(native_), bytes + done, static_cast<DWORD>(length - done), &got,
                     &position)) {
            if (got == 0) {
                return Read::Failed;
            }
            done += got;
        } else if (!heldByAnother(GetLastError())) {
            return Read::Failed;
        } else if (!waitForNextTry(retries)) {
            return Read::Held;
        }
    }
    return Read::Done;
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
// no lock to take. Windows then refuses to rename another file onto the path,
// but Wine's Linux side does not, so the path is looked at all the same.
TargetFile::Recheck TargetFile::lockAndRecheck(const std::string& path) {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    if (!identifyPath(widePath(path), volume, index) || volume != volume_ || index != index_) {
        return Recheck::Changed;
    }
    return Recheck::Locked;
}

bool TargetFile::writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                         std::size_t& written) {
    RetrySchedule retries;
    for (;;) {
        OVERLAPPED position = at(offset);
        DWORD done = 0;
        const bool succeeded =
            WriteFile(handleOf(native_), bytes, static_cast<DWORD>(length), &done, &position) != 0;
        written = done;
        if (succeeded || written != 0 || !heldByAnother(GetLastError()) ||
            !waitForNextTry(retries)) {
            // A short write is a failed one: the bytes must land in one piece.
            return succeeded && written == length;
        }
    }
}

bool TargetFile::flush() { return FlushFileBuffers(handleOf(native_)) != 0; }
