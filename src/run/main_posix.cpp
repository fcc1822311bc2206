#include "patch_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// A caller may start the program with standard input, output or error
// closed. The lowest free descriptor would then be the target file's, and the
// console text would be written into the game, or the entry read from it.
// Each closed one is opened on /dev/null first, so it never can. False when
// that is not possible; the program then touches nothing.
bool occupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // The lower ones are open by now, so a new descriptor gets this number.
        if (fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!occupyClosedStandardStreams()) {
        return 0;
    }
    // Output that nobody reads any more (a reader that went away) is dropped
    // and the run goes on; the write's error is all that is left of it. A
    // write to the target that the file-size limit (ulimit -f) refuses fails
    // the same way, and the run reports it, instead of ending without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return PatchRun::execute(arguments);
}
