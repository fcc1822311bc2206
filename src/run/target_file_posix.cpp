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

namespace {

void sleepMs(long durationMs) {
    timespec remaining{durationMs / 1000, (durationMs % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Opens without blocking, so that a FIFO with no writer never hangs the open.
// On a regular file O_NONBLOCK only changes what a lease does (an NFSv4
// delegation or a Samba oplock is held as one): the open fails with
// EWOULDBLOCK while the kernel asks the holder to let go, instead of waiting
// for it, so it is tried again on the schedule that every other holder of
// the file gets; a holder that lets go in that time (they do, at once) is
// waited for, one that keeps the lease holds the file like a running game.
int openWithoutBlocking(const std::string& path, int accessMode, RetrySchedule& retries) {
    for (;;) {
        const int fd = ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        if (errno == EINTR) {
            continue;
        }
        const std::uint32_t delayMs = errno == EWOULDBLOCK ? retries.nextDelayMs() : 0;
        if (delayMs == 0) {
            return -1;
        }
        sleepMs(static_cast<long>(delayMs));
    }
}

// Keeps the descriptor only when it names a regular file, and then makes it
// blocking again; `status` is the file's.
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

// Reads the maps in large blocks, as every run reads those of every process
// twice: a line cut by a block's end is carried into the next block. A line
// longer than a block (a path of thousands of bytes) is looked at by its
// first block's worth, which holds its inode.
bool processMapsTheFile(const std::string& maps, std::uint64_t device, std::uint64_t inode) {
    const int fd = ::open(maps.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;  // gone, or another user's that this one may not look at
    }
    static char block[64 * 1024];
    std::size_t kept = 0;  // the start of a line cut by the last block's end
    bool mapped = false;
    for (;;) {
        const ssize_t got = ::read(fd, block + kept, sizeof block - 1 - kept);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            block[kept] = '\0';  // a last line without its line end
            mapped = kept > 0 && mapsTheFile(block, device, inode);
            break;
        }
        const std::size_t filled = kept + static_cast<std::size_t>(got);
        block[filled] = '\0';
        char* line = block;
        for (char* end = std::strchr(line, '\n'); end != nullptr && !mapped;
             end = std::strchr(line, '\n')) {
            *end = '\0';
            mapped = mapsTheFile(line, device, inode);
            line = end + 1;
        }
        kept = static_cast<std::size_t>(block + filled - line);
        if (mapped || kept == sizeof block - 1) {
            mapped = mapped || mapsTheFile(line, device, inode);
            break;
        }
        std::memmove(block, line, kept);
    }
    ::close(fd);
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

// What one try of a lock gave.
enum class LockTry { Taken, Busy, Unsupported, Failed };

// `result` and errno of a lock call that does not wait. ENOTSUP is
// EOPNOTSUPP on Linux; EINVAL is a kernel without open-file record locks.
LockTry lockTryOf(int result) {
    if (result == 0) {
        return LockTry::Taken;
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES) {
        return LockTry::Busy;
    }
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
        return LockTry::Unsupported;
    }
    return LockTry::Failed;
}

// The whole-file lock that runs of this program take, and flock(1) and
// other programs' flock(2).
LockTry tryWholeFileLock(int fd) {
    for (;;) {
        const int result = flock(fd, LOCK_EX | LOCK_NB);
        if (result != 0 && errno == EINTR) {
            continue;
        }
        return lockTryOf(result);
    }
}

// A write lock on every byte of the file, of the kind fcntl(2) and lockf(3)
// take, and Wine takes for another Windows program's LockFileEx. It belongs
// to this open file, as the flock does, so the two never meet each other
// (also where NFS makes flock a record lock of the same file).
LockTry tryRecordLock(int fd) {
    struct flock everyByte {};
    everyByte.l_type = F_WRLCK;
    everyByte.l_whence = SEEK_SET;
    everyByte.l_start = 0;
    everyByte.l_len = 0;  // to the end of the file, however long it grows
    for (;;) {
        const int result = fcntl(fd, F_OFD_SETLK, &everyByte);
        if (result != 0 && errno == EINTR) {
            continue;
        }
        return lockTryOf(result);
    }
}

// Both kinds of lock, so that neither another run nor a program that locks
// the file's records changes it meanwhile. Another run holds its locks only
// around its change, so it lets go within the tries; anything that holds one
// past them is not such a run. A kind the file system cannot take is left
// out; with neither, the change goes ahead unlocked.
TargetFile::Recheck lockAgainstOthers(int fd) {
    RetrySchedule retries;
    LockTry whole = LockTry::Busy;
    LockTry records = LockTry::Busy;
    for (;;) {
        if (whole == LockTry::Busy) {
            whole = tryWholeFileLock(fd);
        }
        if (records == LockTry::Busy) {
            records = tryRecordLock(fd);
        }
        if (whole == LockTry::Failed || records == LockTry::Failed) {
            return TargetFile::Recheck::Failed;
        }
        if (whole != LockTry::Busy && records != LockTry::Busy) {
            return whole == LockTry::Taken || records == LockTry::Taken
                       ? TargetFile::Recheck::Locked
                       : TargetFile::Recheck::NoLocking;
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
    // One schedule for both opens, as on Windows: the run never waits longer.
    RetrySchedule retries;
    int fd = openRegularFile(path, O_RDWR, retries, status);
    Access access = Access::ReadWrite;
    if (fd < 0) {
        fd = openRegularFile(path, O_RDONLY, retries, status);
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
    const Recheck locked = lockAgainstOthers(static_cast<int>(native_));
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
