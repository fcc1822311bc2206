#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

// The program's UTF-8 path in UTF-16 with its terminating zero; empty when
// it is empty or not valid UTF-8.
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

// A full path in extended-length form ("\\?\C:\...", "\\?\UNC\server\...");
// one already in "\\?\" or "\\.\" form, or a device name, is left as it is.
inline std::vector<wchar_t> extendedLengthPath(const std::vector<wchar_t>& full) {
    static const wchar_t kExtended[] = L"\\\\?\\";
    static const wchar_t kDevice[] = L"\\\\.\\";
    static const wchar_t kNetwork[] = L"\\\\?\\UNC";
    const auto startsWith = [&full](const wchar_t* prefix, std::size_t length) {
        return full.size() > length && std::equal(prefix, prefix + length, full.begin());
    };
    const bool asItIs = startsWith(kExtended, 4) || startsWith(kDevice, 4);
    std::vector<wchar_t> path;
    if (!asItIs && startsWith(kExtended, 2)) {
        path.assign(kNetwork, kNetwork + 7);  // then "\server\share\..."
        path.insert(path.end(), full.begin() + 1, full.end());
    } else if (!asItIs && full.size() > 3 && full[1] == L':' && full[2] == L'\\') {
        path.assign(kExtended, kExtended + 4);
        path.insert(path.end(), full.begin(), full.end());
    } else {
        path = full;
    }
    return path;
}

// The path every open and look of the target uses: full, then extended;
// empty when it cannot be made full.
inline std::vector<wchar_t> targetPath(const std::string& path) {
    std::vector<wchar_t> wide = widePath(path);
    if (wide.empty()) {
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::vector<wchar_t>();
    }
    std::vector<wchar_t> full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.data(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::vector<wchar_t>();
    }
    full.resize(static_cast<std::size_t>(length) + 1);
    return extendedLengthPath(full);
}
