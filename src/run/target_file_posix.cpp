#include "target_file.h"

#include "retry_schedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
// blocking again; `status` is the file's.
int openRegularFile(const std::string& path, int accessMode, struct stat& status) {
    const int fd = openWithoutBlocking(path, accessMode);
    if (fd < 0) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sameFile(const struct stat& status, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(status.st_dev) == device &&
           static_cast<std::uint64_t>(status.st_ino) == inode;
}

// A standard stream that is the target itself goes onto /dev/null; dup2
// closes the target's open file description that the stream held.
void keepStandardStreamsOff(std::uint64_t device, std::uint64_t inode) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat stream {};
        if (fstat(fd, &stream) == 0 && sameFile(stream, device, inode)) {
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, fd);
                ::close(null);
            }
        }
    }
}

// One line of /proc/PID/maps, "start-end perms offset major:minor inode
// path": true when it maps the file. Some file systems (btrfs subvolumes,
// overlayfs) show another device there than stat() gives, so a line with the
// inode but not the device counts when its path names the file.
bool mapsTheFile(const char* line, std::uint64_t device, std::uint64_t inode) {
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long mappedInode = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu %n", &major, &minor, &mappedInode, &pathAt) != 3 ||
        mappedInode != inode || pathAt == 0) {
        return false;
    }
    if (static_cast<std::uint64_t>(makedev(major, minor)) == device) {
        return true;
    }
    std::string path(line + pathAt);
    if (!path.empty() && path.back() == '\n') {
        path.pop_back();
    }
    struct stat named {};
    return stat(path.c_str(), &named) == 0 && sameFile(named, device, inode);
}

bool processMapsTheFile(const std::string& maps, std::uint64_t device, std::uint64_t inode) {
    std::FILE* lines = std::fopen(maps.c_str(), "re");
    if (lines == nullptr) {
        return false;  // gone, or another user's that this one may not look at
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    bool mapped = false;
    while (!mapped && getline(&line, &capacity, lines) > 0) {
        mapped = mapsTheFile(line, device, inode);
    }
    std::free(line);
    std::fclose(lines);
    return mapped;
}

// True when a process other than this one that it may look at maps the file:
// a game running under Wine maps its executable (the kernel refuses to write
// the image only of a native program), and so does anything else that is
// running it. A process that has the file open without mapping it (a file
// manager, a copy) does not count.
bool mappedByAnotherProcess(std::uint64_t device, std::uint64_t inode) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    const std::string self = std::to_string(getpid());
    bool mapped = false;
    for (const dirent* entry = readdir(processes); entry != nullptr && !mapped;
         entry = readdir(processes)) {
        const char* name = entry->d_name;
        if (name[0] >= '1' && name[0] <= '9' && name != self) {
            mapped = processMapsTheFile(std::string("/proc/") + name + "/maps", device, inode);
        }
    }
    closedir(processes);
    return mapped;
}

// Another run holds the lock only around its change, so it lets go within the
// tries; anything that holds it past them is not such a run.
TargetFile::Recheck lockAgainstOtherRuns(int fd) {
    RetrySchedule retries;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return TargetFile::Recheck::Locked;
        }
        if (errno == EINTR) {
            continue;
        }
        // ENOTSUP is EOPNOTSUPP on Linux.
        if (errno == ENOLCK || errno == EOPNOTSUPP) {
            return TargetFile::Recheck::NoLocking;
        }
        if (errno != EWOULDBLOCK) {
            return TargetFile::Recheck::Failed;
        }
        const std::uint32_t delayMs = retries.nextDelayMs();
        if (delayMs == 0) {
            return TargetFile::Recheck::HeldElsewhere;
        }
        sleepMs(static_cast<long>(delayMs));
    }
}

}  // namespace

TargetFile::Access TargetFile::open(const std::string& path) {
    struct stat status {};
    int fd = openRegularFile(path, O_RDWR, status);
    Access access = Access::ReadWrite;
    if (fd < 0) {
        fd = openRegularFile(path, O_RDONLY, status);
        access = Access::ReadOnly;
    }
    if (fd < 0) {
        return Access::None;
    }
    native_ = fd;
    volume_ = static_cast<std::uint64_t>(status.st_dev);
    index_ = static_cast<std::uint64_t>(status.st_ino);
    keepStandardStreamsOff(volume_, index_);
    if (access == Access::ReadWrite && mappedByAnotherProcess(volume_, index_)) {
        access = Access::ReadOnly;
    }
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

TargetFile::Read TargetFile::readAt(std::int64_t offset, unsigned char* bytes,
                                    std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(static_cast<int>(native_), bytes + done, length - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return Read::Failed;
        }
        done += static_cast<std::size_t>(got);
    }
    return Read::Done;
}

bool TargetFile::length(std::int64_t& bytes) const {
    struct stat status {};
    if (fstat(static_cast<int>(native_), &status) != 0) {
        return false;
    }
    bytes = static_cast<std::int64_t>(status.st_size);
    return true;
}

TargetFile::Recheck TargetFile::lockAndRecheck(const std::string& path) {
    const Recheck locked = lockAgainstOtherRuns(static_cast<int>(native_));
    if (locked != Recheck::Locked && locked != Recheck::NoLocking) {
        return locked;
    }
    struct stat named {};
    if (stat(path.c_str(), &named) != 0 || !sameFile(named, volume_, index_)) {
        return Recheck::Changed;
    }
    // A game started while the prompt waited.
    if (mappedByAnotherProcess(volume_, index_)) {
        return Recheck::HeldElsewhere;
    }
    return locked;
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
