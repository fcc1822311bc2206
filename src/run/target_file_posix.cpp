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
#include <cstring>
#include <ctime>

void RetrySchedule::sleepMs(std::uint32_t durationMs) {
    timespec remaining{static_cast<time_t>(durationMs / 1000),
                       static_cast<long>(durationMs % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

namespace {

using Identity = TargetFile::Identity;

// The ending signals' handlers do not restart calls: a call they cut short
// is made again.
template <typename Call>
auto restartingOnEintr(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

Identity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// O_NONBLOCK keeps a FIFO from hanging the open, and makes an open that meets
// another's lease (an NFSv4 delegation, a Samba oplock) fail with EWOULDBLOCK
// while the kernel asks the holder to let go, instead of waiting up to the
// lease-break time: it is tried again on the schedule like any other hold.
int openWithoutBlocking(const std::string& path, int accessMode, RetrySchedule& retries) {
    int fd = -1;
    retries.retryWhileHeld([&] {
        fd = restartingOnEintr(
            [&] { return ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
        return fd < 0 && errno == EWOULDBLOCK;
    });
    return fd;
}

// Keeps the descriptor only when it names a regular file, made blocking again.
int openRegularFile(const std::string& path, int accessMode, RetrySchedule& retries,
                    struct stat& status) {
    const int fd = openWithoutBlocking(path, accessMode, retries);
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

// dup2 onto a stream that is the target closes the target's open file
// description that the stream held.
void keepStandardStreamsOff(const Identity& target) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat stream {};
        if (fstat(fd, &stream) == 0 && identityOf(stream) == target) {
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
bool mapsTheFile(const char* line, const Identity& target) {
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long mappedInode = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu %n", &major, &minor, &mappedInode, &pathAt) != 3 ||
        mappedInode != target.file || pathAt == 0) {
        return false;
    }
    if (static_cast<std::uint64_t>(makedev(major, minor)) == target.device) {
        return true;
    }
    std::string path(line + pathAt);
    if (!path.empty() && path.back() == '\n') {
        path.pop_back();
    }
    struct stat named {};
    return stat(path.c_str(), &named) == 0 && identityOf(named) == target;
}

// Reads a maps file in large blocks: a line cut by a block's end is carried
// into the next block. A line longer than a block is looked at by its first
// block's worth, which holds its inode.
bool mapsListTheFile(const std::string& maps, const Identity& target) {
    const int fd = ::open(maps.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;  // gone, or another user's that this one may not look at
    }
    static char block[64 * 1024];
    std::size_t kept = 0;  // the start of a line cut by the last block's end
    bool mapped = false;
    for (;;) {
        const ssize_t got = restartingOnEintr(
            [&] { return ::read(fd, block + kept, sizeof block - 1 - kept); });
        if (got <= 0) {
            block[kept] = '\0';  // a last line without its line end
            mapped = kept > 0 && mapsTheFile(block, target);
            break;
        }
        const std::size_t filled = kept + static_cast<std::size_t>(got);
        block[filled] = '\0';
        char* line = block;
        for (char* end = std::strchr(line, '\n'); end != nullptr && !mapped;
             end = std::strchr(line, '\n')) {
            *end = '\0';
            mapped = mapsTheFile(line, target);
            line = end + 1;
        }
        kept = static_cast<std::size_t>(block + filled - line);
        if (mapped || kept == sizeof block - 1) {
            mapped = mapped || mapsTheFile(line, target);
            break;
        }
        std::memmove(block, line, kept);
    }
    ::close(fd);
    return mapped;
}

// A game under Wine maps its executable (the kernel refuses writes to the
// image only of a native program); a process that merely has the file open
// does not count. This program never maps the file itself.
bool mappedByAnotherProcess(const Identity& target) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    bool mapped = false;
    for (const dirent* entry = readdir(processes); entry != nullptr && !mapped;
         entry = readdir(processes)) {
        const char* name = entry->d_name;
        if (name[0] >= '1' && name[0] <= '9') {
            mapped = mapsListTheFile(std::string("/proc/") + name + "/maps", target);
        }
    }
    closedir(processes);
    return mapped;
}

// Whether a lock call that does not wait met a lock held elsewhere. A kind of
// lock that the file system cannot take (ENOLCK, EOPNOTSUPP; EINVAL: a kernel
// without OFD locks) is gone without; any other error sets `failed`.
bool lockHeldElsewhere(int result, bool& failed) {
    if (result == 0) {
        return false;
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES) {
        return true;
    }
    failed = failed || !(errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL);
    return false;
}

// Both the flock that other runs (and flock(1)) take and a write lock on every
// byte, as fcntl(2), lockf(3) and Wine's LockFileEx take. The record lock
// belongs to this open file as the flock does, so the two never meet each
// other. Another run holds its locks only around its change.
Outcome lockAgainstOthers(int fd) {
    struct flock everyByte {};
    everyByte.l_type = F_WRLCK;
    everyByte.l_whence = SEEK_SET;  // l_start and l_len 0: every byte, however far
    bool wholeTaken = false;
    bool recordsTaken = false;
    bool failed = false;
    RetrySchedule retries;
    const bool through = retries.retryWhileHeld([&] {
        wholeTaken = wholeTaken ||
                     !lockHeldElsewhere(restartingOnEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }),
                                        failed);
        recordsTaken =
            recordsTaken ||
            !lockHeldElsewhere(restartingOnEintr([&] { return fcntl(fd, F_OFD_SETLK, &everyByte); }),
                               failed);
        return !failed && !(wholeTaken && recordsTaken);
    });
    return through && !failed ? Outcome::Done : Outcome::CannotWrite;
}

}  // namespace

Outcome TargetFile::open(const std::string& path) {
    struct stat status {};
    RetrySchedule retries;  // one for both opens: the run never waits longer
    int fd = openRegularFile(path, O_RDWR, retries, status);
    Outcome opened = Outcome::Done;
    if (fd < 0) {
        fd = openRegularFile(path, O_RDONLY, retries, status);
        opened = Outcome::CannotWrite;
    }
    if (fd < 0) {
        return Outcome::NotFound;
    }
    native_ = fd;
    identity_ = identityOf(status);
    keepStandardStreamsOff(identity_);
    if (opened == Outcome::Done && mappedByAnotherProcess(identity_)) {
        opened = Outcome::CannotWrite;
    }
    return opened;
}

bool TargetFile::close() {
    if (native_ == kClosed) {
        return true;
    }
    // Not retried on EINTR: the descriptor is gone whatever close() returns.
    const bool closed = ::close(static_cast<int>(native_)) == 0;
    native_ = kClosed;
    return closed;
}

Outcome TargetFile::readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = restartingOnEintr([&] {
            return ::pread(static_cast<int>(native_), bytes + done, length - done,
                           static_cast<off_t>(offset) + static_cast<off_t>(done));
        });
        if (got <= 0) {
            return Outcome::NotASite;
        }
        done += static_cast<std::size_t>(got);
    }
    return Outcome::Done;
}

Outcome TargetFile::lockAndRecheck(const std::string& path) {
    const Outcome locked = lockAgainstOthers(static_cast<int>(native_));
    if (locked != Outcome::Done) {
        return locked;
    }
    struct stat named {};
    if (stat(path.c_str(), &named) != 0 || identityOf(named) != identity_) {
        return Outcome::NotASite;
    }
    // A game started while the prompt waited.
    return mappedByAnotherProcess(identity_) ? Outcome::CannotWrite : Outcome::Done;
}

bool TargetFile::writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                         std::size_t& written) {
    const ssize_t result = restartingOnEintr([&] {
        return ::pwrite(static_cast<int>(native_), bytes, length, static_cast<off_t>(offset));
    });
    written = result > 0 ? static_cast<std::size_t>(result) : 0;
    return written == length;  // a short write is a failed one
}

bool TargetFile::flush() {
    return restartingOnEintr([&] { return fsync(static_cast<int>(native_)); }) == 0;
}
