#include "patch_run.h"
#include "process_guard.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

// Ask the C runtime to expand wildcards in the arguments, as a command prompt
// user expects of a file argument (MinGW-w64 leaves it off by default).
extern "C" {
int _dowildcard = -1;
}

// What std::terminate calls when the program has set no handler of its own.
// The C++ runtime's handler prints the type of an uncaught exception and
// brings a demangler and a printf engine with it, nearly a quarter of the
// program's size; defined here, it stays out of the link. Nothing in the
// program throws, and an out-of-memory failure ends the run through abort()
// as it did before, only without that line on the error stream.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace {

std::string utf8From(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length) - 1);
    return utf8;
}

}  // namespace

// The wide entry point: arguments arrive as UTF-16, so no character of a path
// is lost to the ANSI code page. They are carried as UTF-8 inside the program.
int wmain(int argc, wchar_t** argv) {
    if (!ProcessGuard::start()) {
        return 0;
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(utf8From(argv[i]));
    }
    return PatchRun::execute(arguments);
}
