// Test helper: holds a file open the way a running game holds its runtime,
// for reading and without sharing write access, until its standard input
// closes. Prints "held" once the file is open.
//   hold_file PATH [unshared]
// "unshared" holds it without sharing read access either, so that nobody else
// can even read it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const bool unshared = argc == 3 && std::wcscmp(argv[2], L"unshared") == 0;
    if (argc != 2 && !unshared) {
        std::fputs("usage: hold_file PATH [unshared]\n", stderr);
        return 2;
    }
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, unshared ? 0 : FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
        return 1;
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
