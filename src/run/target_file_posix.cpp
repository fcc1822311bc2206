#include "target_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// How long an open may go on meeting a lease (an NFSv4 delegation or a Samba
// oplock is held as one): the kernel asks the holder to let go and, after its
// lease-break time (45 s unless changed), breaks the lease itself.
constexpr long kLeaseBreakWaitMs = 45000;
constexpr long kLeaseRetryMs = 10;

void sleepMs(long durationMs) {
    timespec remaining{durationMs / 1000, (durationMs % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Opens without blocking, so that a FIFO with no writer never hangs the open.
// On a regular file O_NONBLOCK only changes what a lease does: the open fails
// with EWOULDBLOCK while the holder is asked to let go, instead of waiting, so
// it is tried again until the lease is gone.
int openWithoutBlocking(const std::string& path, int accessMode) {
    for (long waitedMs = 0;;) {
        const int fd = ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || waitedMs >= kLeaseBreakWaitMs) {
            return -1;
        }
        sleepMs(kLeaseRetryMs);
        waitedMs += kLeaseRetryMs;
    }
}

// Keeps the descriptor only when it names a regular file, and then makes it
// blocking again.
int openRegularFile(const std::string& path, int accessMode) {
    const int fd = openWithoutBlocking(path, accessMode);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TargetFile::Access TargetFile::open(const std::string& path) {
    close();
    int fd = openRegularFile(path, O_RDWR);
    Access access = Access::ReadWrite;
    if (fd < 0) {
        fd = openRegularFile(path, O_RDONLY);
        access = Access::ReadOnly;
    }
    if (fd < 0) {
        return Access::None;
    }
    native_ = fd;
    return access;
}

bool TargetFile::close() {
    if (native_ == kClosed) {
        return true;
    }
    // The descriptor is gone after close() whatever it returns; an
    // interrupted close is not retried, as that could close another file.
    const bool closed = ::close(static_cast<int>(native_)) == 0;
    native_ = kClosed;
    return closed;
}

bool TargetFile::readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(static_cast<int>(native_), bytes + done, length - done,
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

bool TargetFile::length(std::int64_t& bytes) const {
    struct stat status {};
    if (fstat(static_cast<int>(native_), &status) != 0) {
        return false;
    }
    bytes = static_cast<std::int64_t>(status.st_size);
    return true;
}

TargetFile::Lock TargetFile::lockForChange() {
    for (;;) {
        if (flock(static_cast<int>(native_), LOCK_EX) == 0) {
            return Lock::Taken;
        }
        // ENOTSUP is EOPNOTSUPP on Linux.
        if (errno == ENOLCK || errno == EOPNOTSUPP) {
            return Lock::Unsupported;
        }
        if (errno != EINTR) {
            return Lock::Failed;
        }
    }
}

bool TargetFile::stillNamedBy(const std::string& path) const {
    struct stat opened {};
    struct stat named {};
    return fstat(static_cast<int>(native_), &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool TargetFile::writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                         std::size_t& written) {
    for (;;) {
        const ssize_t result =
            ::pwrite(static_cast<int>(native_), bytes, length, static_cast<off_t>(offset));
        if (result < 0 && errno == EINTR) {
            continue;
        }
        written = result > 0 ? static_cast<std::size_t>(result) : 0;
        // A short write is a failed one: the bytes must land in one piece.
        return written == length;
    }
}

bool TargetFile::flush() {
    for (;;) {
        if (fsync(static_cast<int>(native_)) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}
