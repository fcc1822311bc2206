#include "target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens without blocking (a FIFO with no writer would otherwise hang the
// open) and keeps the descriptor only when it names a regular file.
int openRegularFile(const std::string& path, int accessMode) {
    const int fd = ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace TargetFile {

bool canOpenForReading(const std::string& path) {
    const int fd = openRegularFile(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::FILE* open(const std::string& path, bool& writable) {
    writable = true;
    int fd = openRegularFile(path, O_RDWR);
    if (fd < 0) {
        writable = false;
        fd = openRegularFile(path, O_RDONLY);
    }
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, writable ? "r+b" : "rb");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    // Unbuffered: each field is read and written as its own four bytes, so
    // nothing of the file beyond the patch site is ever read.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace TargetFile
