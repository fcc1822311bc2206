/*
 * Checks how paths become the zero-ended wide form that Windows file calls take: first the
 * prefixing alone, on full paths, then the whole way from a narrow and possibly relative path.
 * Expected results for relative paths are built from the process's current folder, since they
 * depend on it.
 */
#include "wide_path_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty vector has no terminator to drop, and size() - 1 would wrap around.
std::wstring textOf(const std::vector<wchar_t>& path) {
    return std::wstring(path.data(), path.empty() ? 0 : path.size() - 1);
}

std::vector<wchar_t> zeroEnded(const std::wstring& text) {
    std::vector<wchar_t> path(text.begin(), text.end());
    path.push_back(L'\0');
    return path;
}

TEST(WidePathTest, FullPathsTakeTheExtendedLengthForm) {
    const struct {
        const wchar_t* full;
        const wchar_t* extended;
    } cases[] = {
        {L"C:\\games\\RPG_RT.exe", L"\\\\?\\C:\\games\\RPG_RT.exe"},
        {L"\\\\server\\share\\RPG_RT.exe", L"\\\\?\\UNC\\server\\share\\RPG_RT.exe"},
        {L"\\\\?\\C:\\games\\RPG_RT.exe", L"\\\\?\\C:\\games\\RPG_RT.exe"},
        {L"\\\\?\\UNC\\server\\share\\RPG_RT.exe", L"\\\\?\\UNC\\server\\share\\RPG_RT.exe"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
        {L"\\\\.\\C:\\RPG_RT.exe", L"\\\\.\\C:\\RPG_RT.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textOf(extendedLengthPath(zeroEnded(c.full))), c.extended);
    }
}

TEST(WidePathTest, TargetPathIsFullAndExtended) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder), 0u);
    std::wstring here(folder);
    if (here.back() != L'\\') {
        here += L'\\';
    }
    EXPECT_EQ(textOf(targetPath("RPG_RT.exe")), L"\\\\?\\" + here + L"RPG_RT.exe");
    // Windows does not resolve .. or forward slashes behind \\?\, so both must be gone before the
    // prefix is added.
    EXPECT_EQ(textOf(targetPath("sub/../RPG_RT.exe")), L"\\\\?\\" + here + L"RPG_RT.exe");
    EXPECT_EQ(textOf(targetPath("\\\\?\\C:\\x\\RPG_RT.exe")), L"\\\\?\\C:\\x\\RPG_RT.exe");
    EXPECT_EQ(textOf(targetPath("NUL")), L"\\\\.\\NUL");
    // Drive-relative: against the current folder of that drive.
    const std::wstring driveRelative = textOf(targetPath(std::string(1, static_cast<char>(here[0])) + ":x"));
    EXPECT_EQ(driveRelative.compare(0, 7, L"\\\\?\\" + here.substr(0, 3)), 0) << driveRelative.c_str();
    EXPECT_EQ(driveRelative.substr(driveRelative.size() - 2), L"\\x");
    // Checked on the vector itself, because textOf gives an empty string for a lone terminator
    // too.
    EXPECT_TRUE(targetPath("").empty());
}

}  // namespace
