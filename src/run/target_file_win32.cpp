#include "target_file.h"

#include "retry_schedule.h"
#include "wide_path_win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

using Identity = TargetFile::Identity;

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Another program's sharing mode or byte lock refused this call.
bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// False for a handle that is not a file on disk.
bool identify(HANDLE handle, Identity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    identity.device = information.dwVolumeSerialNumber;
    identity.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                    information.nFileIndexLow;
    return true;
}

// The identity of the file a path names now; asking no access, no sharing
// mode refuses it.
bool identifyPath(const std::vector<wchar_t>& path, Identity& identity) {
    if (path.empty()) {
        return false;
    }
    const HANDLE named =
        CreateFileW(path.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool known = identify(named, identity);
    if (named != INVALID_HANDLE_VALUE) {
        CloseHandle(named);
    }
    return known;
}

// A standard handle that is the target itself (`>>RPG_RT.exe`) is put on NUL
// and closed once, so that its access cannot refuse the program's own open.
void keepStandardStreamsOff(const Identity& target) {
    HANDLE null = INVALID_HANDLE_VALUE;
    std::vector<HANDLE> onTarget;
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(stream);
        Identity identity;
        if (!identify(handle, identity) || identity != target) {
            continue;
        }
        if (null == INVALID_HANDLE_VALUE) {
            null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        SetStdHandle(stream, null);
        if (std::find(onTarget.begin(), onTarget.end(), handle) == onTarget.end()) {
            onTarget.push_back(handle);
        }
    }
    for (const HANDLE handle : onTarget) {
        CloseHandle(handle);
    }
}

// Opens an existing file on disk; a device or pipe counts as not found.
// Writing shares only reading, so that no other program changes, deletes or
// renames the file meanwhile, and a running game refuses the write access.
HANDLE openDiskFile(const std::vector<wchar_t>& path, DWORD access) {
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    const DWORD sharing =
        (access & GENERIC_WRITE) != 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    RetrySchedule().retryWhileHeld([&] {
        handle = CreateFileW(path.data(), access, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle == INVALID_HANDLE_VALUE && heldByAnother(GetLastError());
    });
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

}  // namespace

Outcome TargetFile::look(const std::string& path) {
    Identity named;
    if (identifyPath(targetPath(path), named)) {
        keepStandardStreamsOff(named);
    }
    return Outcome::Done;
}

// For reading only: lookForUsers() asks for writing once the ID is shown.
Outcome TargetFile::open(const std::string& path) {
    const HANDLE handle = openDiskFile(targetPath(path), GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        return Outcome::NotFound;
    }
    native_ = reinterpret_cast<std::intptr_t>(handle);
    return identify(handle, identity_) ? Outcome::Done : Outcome::NotFound;
}

bool TargetFile::close() {
    if (native_ == kClosed) {
        return true;
    }
    const bool closed = CloseHandle(handleOf(native_)) != 0;
    native_ = kClosed;
    return closed;
}

Outcome TargetFile::readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const {
    std::size_t done = 0;
    bool failed = false;
    const bool through = RetrySchedule().retryWhileHeld([&] {
        while (done < length && !failed) {
            OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
            DWORD got = 0;
            if (ReadFile(handleOf(native_), bytes + done, static_cast<DWORD>(length - done), &got,
                         &position)) {
                failed = got == 0;
                done += got;
            } else if (heldByAnother(GetLastError())) {
                return true;
            } else {
                failed = true;
            }
        }
        return false;
    });
    if (!through) {
        return Outcome::CannotWrite;
    }
    return failed ? Outcome::NotASite : Outcome::Done;
}

// The reading handle gives way to a writing one, which a running game's
// sharing mode refuses on the schedule and a read-only file at once.
Outcome TargetFile::lookForUsers(const std::string& path) {
    const HANDLE writing = openDiskFile(targetPath(path), GENERIC_READ | GENERIC_WRITE);
    if (writing == INVALID_HANDLE_VALUE) {
        return Outcome::CannotWrite;
    }
    Identity opened;
    if (!identify(writing, opened) || opened != identity_) {
        CloseHandle(writing);
        return Outcome::NotASite;
    }
    close();
    native_ = reinterpret_cast<std::intptr_t>(writing);
    return Outcome::Done;
}

// The sharing mode already keeps other writers off; the lock meets the runs
// and programs that lock these bytes (Wine makes only a lock meet a lock).
Outcome TargetFile::lockForChange(std::int64_t offset, std::int64_t length) {
    bool failed = false;
    const bool through = RetrySchedule().retryWhileHeld([&] {
        OVERLAPPED position = at(offset);
        const auto bytes = static_cast<std::uint64_t>(length);
        if (LockFileEx(handleOf(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       static_cast<DWORD>(bytes & 0xFFFFFFFFu), static_cast<DWORD>(bytes >> 32),
                       &position)) {
            return false;
        }
        failed = !heldByAnother(GetLastError());
        return !failed;
    });
    return through && !failed ? Outcome::Done : Outcome::CannotWrite;
}

// Windows refuses a rename onto an open file, but Wine's Linux side does not.
Outcome TargetFile::lastLook(const std::string& path) const {
    Identity named;
    return identifyPath(targetPath(path), named) && named == identity_ ? Outcome::Done
                                                                     : Outcome::NotASite;
}

bool TargetFile::writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                         std::size_t& written) {
    bool succeeded = false;
    RetrySchedule().retryWhileHeld([&] {
        OVERLAPPED position = at(offset);
        DWORD done = 0;
        succeeded =
            WriteFile(handleOf(native_), bytes, static_cast<DWORD>(length), &done, &position) != 0;
        written = done;
        return !succeeded && written == 0 && heldByAnother(GetLastError());
    });
    return succeeded && written == length;  // a short write is a failed one
}

bool TargetFile::flush() { return FlushFileBuffers(handleOf(native_)) != 0; }
