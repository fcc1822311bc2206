// Test helper: runs a program once for each target, one after the other, all
// reading one Windows pipe that holds the bytes of a file, as runs sharing a
// pipe in a Windows shell do. Under Wine a pipe from a POSIX caller cannot be
// looked into; this one, made by CreatePipe, can.
//   pipe_feed DATA PROGRAM TARGET...
// Their output goes to this helper's own; its exit status is 0 when every
// run could be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The bytes of the file at `path`, or false when it cannot be read.
bool readWhole(const wchar_t* path, std::string& bytes) {
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char block[4096];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) {
        bytes.append(block, got);
    }
    CloseHandle(file);
    return true;
}

// Starts `commandLine` with `input` as its standard input and waits for it.
bool runWithInput(std::wstring commandLine, HANDLE input) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "cannot start: error %lu\n", GetLastError());
        return false;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: pipe_feed DATA PROGRAM TARGET...\n", stderr);
        return 2;
    }
    std::string data;
    if (!readWhole(argv[1], data)) {
        std::fprintf(stderr, "cannot read: error %lu\n", GetLastError());
        return 1;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // The pipe holds all of the data, so the writer is done and closed before
    // the first run starts, and every run sees the end of the input after it.
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, static_cast<DWORD>(data.size()) + 4096)) {
        std::fprintf(stderr, "cannot make a pipe: error %lu\n", GetLastError());
        return 1;
    }
    DWORD written = 0;
    const bool filled = WriteFile(writeEnd, data.data(), static_cast<DWORD>(data.size()), &written,
                                  nullptr) && written == data.size();
    CloseHandle(writeEnd);
    if (!filled) {
        std::fprintf(stderr, "cannot fill the pipe: error %lu\n", GetLastError());
        return 1;
    }
    for (int target = 3; target < argc; ++target) {
        if (!runWithInput(L"\"" + std::wstring(argv[2]) + L"\" \"" + argv[target] + L"\"", readEnd)) {
            return 1;
        }
    }
    CloseHandle(readEnd);
    return 0;
}
