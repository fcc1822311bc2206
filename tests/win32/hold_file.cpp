// Test helper: holds a file open the way a running game holds its runtime,
// for reading and without sharing write access, until its standard input
// closes. Prints "held" once the file is open.
//   hold_file PATH [unshared]
//   hold_file PATH lock OFFSET LENGTH
// "unshared" holds it without sharing read access either, so that nobody else
// can even read it. "lock" shares reading and writing and takes an exclusive
// LockFileEx on LENGTH bytes at OFFSET instead, as another program that locks
// part of the file does.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const bool unshared = argc == 3 && std::wcscmp(argv[2], L"unshared") == 0;
    const bool locking = argc == 5 && std::wcscmp(argv[2], L"lock") == 0;
    if (argc != 2 && !unshared && !locking) {
        std::fputs("usage: hold_file PATH [unshared | lock OFFSET LENGTH]\n", stderr);
        return 2;
    }
    const DWORD sharing = unshared ? 0 : locking ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
        return 1;
    }
    if (locking) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 0));
        const DWORD length = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 0));
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0,
                        &at)) {
            std::fprintf(stderr, "cannot lock: error %lu\n", GetLastError());
            return 1;
        }
    }
    std::puts("held");
    std::fflush(stdout);
    char ignored;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &got, nullptr) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
