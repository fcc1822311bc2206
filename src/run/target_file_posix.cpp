#include "target_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

struct TargetFile::File {
    int descriptor;
};

namespace {

constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t maskBeforeHold;

// Opens without blocking (a FIFO with no writer would otherwise hang the
// open) and keeps the descriptor only when it names a regular file.
int openRegularFile(const std::string& path, int accessMode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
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

void keepStandardStreamsOff(const std::string& path) {
    struct stat target {};
    if (path.empty() || stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
        return;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat stream {};
        if (fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev &&
            stream.st_ino == target.st_ino) {
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, fd);
                ::close(null);
            }
        }
    }
}

bool canOpenForReading(const std::string& path) {
    const int fd = openRegularFile(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

File* open(const std::string& path, bool& writable) {
    writable = true;
    int fd = openRegularFile(path, O_RDWR);
    if (fd < 0) {
        writable = false;
        fd = openRegularFile(path, O_RDONLY);
    }
    if (fd < 0) {
        return nullptr;
    }
    return new File{fd};
}

bool close(File* file) {
    // The descriptor is gone after close() whatever it returns; an
    // interrupted close is not retried, as that could close another file.
    const bool closed = ::close(file->descriptor) == 0;
    delete file;
    return closed;
}

bool readAt(File* file, std::int64_t offset, unsigned char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(file->descriptor, bytes + done, length - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool length(File* file, std::int64_t& bytes) {
    struct stat status {};
    if (fstat(file->descriptor, &status) != 0) {
        return false;
    }
    bytes = static_cast<std::int64_t>(status.st_size);
    return true;
}

bool lockForChange(File* file) {
    for (;;) {
        if (flock(file->descriptor, LOCK_EX) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool stillNamedBy(File* file, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(file->descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool writeAt(File* file, std::int64_t offset, const unsigned char* bytes, std::size_t length,
             std::size_t& written) {
    for (;;) {
        const ssize_t result = ::pwrite(file->descriptor, bytes, length, static_cast<off_t>(offset));
        if (result < 0 && errno == EINTR) {
            continue;
        }
        written = result > 0 ? static_cast<std::size_t>(result) : 0;
        // A short write is a failed one: the bytes must land in one piece.
        return written == length;
    }
}

bool flush(File* file) {
    for (;;) {
        if (fsync(file->descriptor) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void holdInterruptions() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : kInterruptingSignals) {
        sigaddset(&held, signalNumber);
    }
    sigprocmask(SIG_BLOCK, &held, &maskBeforeHold);
}

void releaseInterruptions() {
    sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

}  // namespace TargetFile
