#include "target_file.h"

#include <windows.h>

#include <vector>

struct TargetFile::File {
    HANDLE handle;
};

namespace {

// The path arrives as UTF-8 from the wide command line, so that a folder name
// outside the ANSI code page still opens. Empty when it is not valid UTF-8.
std::vector<wchar_t> widePath(const std::string& path) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                           static_cast<int>(path.size()), nullptr, 0);
    if (length <= 0) {
        return std::vector<wchar_t>();
    }
    std::vector<wchar_t> wide(static_cast<std::size_t>(length) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), length);
    return wide;
}

// Opens an existing file and keeps the handle only when it is a file on disk:
// a device such as CON or a named pipe counts as a file that cannot be opened.
// Reading lets others read and write, as the C library's fopen does. Writing
// lets others only read: while the run holds the file, no other program can
// change, truncate, delete or rename it, and a game that holds its runtime
// open, or another run, makes the write access fail.
HANDLE openDiskFile(const std::vector<wchar_t>& path, DWORD access) {
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    const DWORD sharing =
        (access & GENERIC_WRITE) != 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE handle = CreateFileW(path.data(), access, sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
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

// The volume and the index that name a file on disk, whatever path leads to
// it; false for a handle that is not a file on disk.
bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& identity) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &identity);
}

}  // namespace

namespace TargetFile {

void keepStandardStreamsOff(const std::string& path) {
    const std::vector<wchar_t> wide = widePath(path);
    if (wide.empty()) {
        return;
    }
    // No access asked for: only the file's identity is wanted.
    const HANDLE target = CreateFileW(wide.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION targetIdentity{};
    const bool known = identify(target, targetIdentity);
    if (target != INVALID_HANDLE_VALUE) {
        CloseHandle(target);
    }
    if (!known) {
        return;
    }
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        BY_HANDLE_FILE_INFORMATION streamIdentity{};
        if (identify(GetStdHandle(which), streamIdentity) &&
            streamIdentity.dwVolumeSerialNumber == targetIdentity.dwVolumeSerialNumber &&
            streamIdentity.nFileIndexHigh == targetIdentity.nFileIndexHigh &&
            streamIdentity.nFileIndexLow == targetIdentity.nFileIndexLow) {
            SetStdHandle(which, CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
    }
}

bool canOpenForReading(const std::string& path) {
    const HANDLE handle = openDiskFile(widePath(path), GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

File* open(const std::string& path, bool& writable) {
    const std::vector<wchar_t> wide = widePath(path);
    writable = true;
    HANDLE handle = openDiskFile(wide, GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        writable = false;
        handle = openDiskFile(wide, GENERIC_READ);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return new File{handle};
}

bool close(File* file) {
    const bool closed = CloseHandle(file->handle) != 0;
    delete file;
    return closed;
}

bool readAt(File* file, std::int64_t offset, unsigned char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
        DWORD got = 0;
        if (!ReadFile(file->handle, bytes + done, static_cast<DWORD>(length - done), &got, &position) ||
            got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

bool length(File* file, std::int64_t& bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file->handle, &size)) {
        return false;
    }
    bytes = size.QuadPart;
    return true;
}

// Opened for writing without write or delete sharing, the file has been held
// against other writers, and against being renamed or replaced, since open().
bool lockForChange(File* /*file*/) { return true; }

bool stillNamedBy(File* /*file*/, const std::string& /*path*/) { return true; }

bool writeAt(File* file, std::int64_t offset, const unsigned char* bytes, std::size_t length,
             std::size_t& written) {
    OVERLAPPED position = at(offset);
    DWORD done = 0;
    const bool succeeded =
        WriteFile(file->handle, bytes, static_cast<DWORD>(length), &done, &position) != 0;
    written = done;
    return succeeded && written == length;
}

bool flush(File* file) { return FlushFileBuffers(file->handle) != 0; }

void holdInterruptions() {}

void releaseInterruptions() {}

}  // namespace TargetFile
