#include "target_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <vector>

namespace {

// The path arrives as UTF-8 from the wide command line, so that a folder name
// outside the ANSI code page still opens. The wide path ends with a null.
std::vector<wchar_t> widePath(const std::string& path) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                           static_cast<int>(path.size()), nullptr, 0);
    if (length <= 0) {
        return std::vector<wchar_t>();
    }
    std::vector<wchar_t> wide(static_cast<std::size_t>(length) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        &wide[0], length);
    return wide;
}

// Opens an existing file and keeps the handle only when it is a file on disk:
// a device such as CON or a named pipe counts as a file that cannot be opened.
// The sharing is what the C library's fopen asks for, so a game that holds
// its runtime open refuses the write access as it would refuse fopen.
HANDLE openDiskFile(const std::vector<wchar_t>& path, DWORD access) {
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = CreateFileW(path.data(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

namespace TargetFile {

bool canOpenForReading(const std::string& path) {
    const HANDLE handle = openDiskFile(widePath(path), GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

std::FILE* open(const std::string& path, bool& writable) {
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
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   _O_BINARY | (writable ? _O_RDWR : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, writable ? "r+b" : "rb");
    if (file == nullptr) {
        _close(fd);
        return nullptr;
    }
    // Unbuffered: each field is read and written as its own four bytes, so
    // nothing of the file beyond the patch site is ever read.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace TargetFile
