#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A path as the program carries it, UTF-8 from the wide command line, in the
// UTF-16 that the system's wide functions take, so that a folder name outside
// the ANSI code page still opens; with its terminating zero. Empty when the
// path is empty or not valid UTF-8.
inline std::vector<wchar_t> widePath(const std::string& path) {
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
