/*
 * Guards the process, then hands the run its arguments.
 */
#include "patch_run.h"
#include "process_guard.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (!ProcessGuard::start()) {
        return 0;
    }
    // With argc 0 there is no program name to skip.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return PatchRun::execute(arguments);
}
