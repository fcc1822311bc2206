#include "patch_run.h"
#include "process_guard.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

// Wildcards in the arguments are expanded, as at a command prompt.
extern "C" {
int _dowildcard = -1;
}

// Replaces the runtime's verbose terminate handler, whose demangler is a
// quarter of the program; nothing here throws, and abort() ends it as before.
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

// Arguments arrive as UTF-16, so no path character is lost to the ANSI code
// page, and are carried as UTF-8.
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
