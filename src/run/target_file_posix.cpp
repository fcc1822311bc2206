#include "target_file.h"

#include "retry_schedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using Identity = TargetFile::Identity;

Identity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The lease's break signal and the lock wait's deadline: SIGIO, the lease
// default, would end the run, while SIGURG at its default is dropped.
constexpr int kQuietSignal = SIGURG;

void doNothing(int) {}

// O_NONBLOCK turns an open that meets another's lease into EWOULDBLOCK
// instead of a wait of the whole lease-break time; it is retried on the
// schedule. For a regular file it changes nothing else.
int openWithoutBlocking(const char* path, int accessMode, RetrySchedule& retries) {
    int fd = -1;
    retries.retryWhileHeld([&] {
        fd = ::open(path, accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        return fd < 0 && errno == EWOULDBLOCK;
    });
    return fd;
}

// Looks in /proc for a process that maps the file, where the lease cannot
// tell. Only /proc is read: a path elsewhere could hang on a dead FUSE server.
class MapsLook {
public:
    // `identities`: every (device, inode) the file is seen under.
    MapsLook(const Identity& target, std::vector<Identity> identities, std::string ownPath)
        : target_(target), identities_(std::move(identities)), ownPath_(std::move(ownPath)) {}
    ~MapsLook() { std::free(line_); }
    MapsLook(const MapsLook&) = delete;
    MapsLook& operator=(const MapsLook&) = delete;

    // True when a visible process maps the file (a game under Wine maps its
    // executable), and when the look cannot finish in kLimitMs or at all.
    bool anotherProcessMaps() {
        struct statfs system {};
        DIR* processes = statfs("/proc", &system) == 0 && system.f_type == PROC_SUPER_MAGIC
                             ? opendir("/proc")
                             : nullptr;
        if (processes == nullptr) {
            return true;  // a /proc that is not mounted lists no process
        }
        const std::int64_t deadline = monotonicMs() + kLimitMs;
        bool mapped = false;
        const dirent* entry = readdir(processes);
        for (; entry != nullptr && !mapped; entry = readdir(processes)) {
            if (monotonicMs() >= deadline) {
                mapped = true;  // out of time with processes left
            } else if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
                mapped = processMaps(std::string("/proc/") + entry->d_name);
            }
        }
        closedir(processes);
        return mapped;
    }

private:
    static constexpr std::int64_t kLimitMs = 500;

    // A thread's own maps stand in where its process's list nothing (a leader
    // that has exited).
    bool processMaps(const std::string& process) {
        std::optional<bool> mapped = listMaps(process + "/maps");
        if (mapped) {
            return *mapped;
        }
        DIR* tasks = opendir((process + "/task").c_str());
        if (tasks == nullptr) {
            return false;
        }
        for (const dirent* entry = readdir(tasks); entry != nullptr && !mapped;
             entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                mapped = listMaps(process + "/task/" + entry->d_name + "/maps");
            }
        }
        closedir(tasks);
        return mapped.value_or(false);
    }

    // Whether one maps file, read line by line, lists the file; nullopt where
    // it lists nothing (gone, another user's that this one may not look at,
    // or empty).
    std::optional<bool> listMaps(const std::string& maps) {
        std::FILE* file = std::fopen(maps.c_str(), "re");
        if (file == nullptr) {
            return std::nullopt;
        }
        std::optional<bool> mapped;
        while (!mapped.value_or(false) && getline(&line_, &capacity_, file) > 0) {
            mapped = mapsTheFile();
        }
        std::fclose(file);
        return mapped;
    }

    // "start-end perms offset major:minor inode path". btrfs and overlayfs may
    // show another device than fstat(), so the inode with this run's own path
    // counts too.
    bool mapsTheFile() const {
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line_, "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) !=
            3) {
            return false;
        }
        const Identity seen{static_cast<std::uint64_t>(makedev(major, minor)), inode};
        if (std::find(identities_.begin(), identities_.end(), seen) != identities_.end()) {
            return true;
        }
        const char* path = line_ + pathAt;
        const std::size_t length = std::strcspn(path, "\n");
        return inode == target_.file && pathAt > 0 && !ownPath_.empty() &&
               length == ownPath_.size() &&
               ownPath_.compare(0, length, path, length) == 0;
    }

    const Identity target_;
    const std::vector<Identity> identities_;
    const std::string ownPath_;
    char* line_ = nullptr;
    std::size_t capacity_ = 0;
};

// A line of /proc/self/mountinfo: "id parent major:minor root point options
// ... - type source super-options".
struct Mount {
    std::uint64_t id = 0;
    std::uint64_t device = 0;
    std::string root;   // the folder of its file system seen at `point`, "" for the whole
    std::string point;  // "" for the root
    std::string upper;  // an overlay's upper folder
    std::vector<std::string> layers;  // an overlay's upper and lower folders
};

std::vector<std::string> fieldsOf(const char* line, const char* separators) {
    std::vector<std::string> fields;
    for (const char* at = line; *at != '\0';) {
        const std::size_t length = std::strcspn(at, separators);
        if (length > 0) {
            fields.emplace_back(at, length);
        }
        at += length + (at[length] != '\0' ? 1 : 0);
    }
    return fields;
}

// mountinfo writes some characters as a backslash and three octal digits.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t at = 0; at < field.size(); ++at) {
        const bool octal = field[at] == '\\' &&
                           std::strspn(field.c_str() + at + 1, "01234567") >= 3;
        if (octal) {
            text += static_cast<char>(std::strtoul(field.substr(at + 1, 3).c_str(), nullptr, 8));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

std::vector<Mount> readMounts() {
    std::vector<Mount> mounts;
    std::FILE* file = std::fopen("/proc/self/mountinfo", "re");
    if (file == nullptr) {
        return mounts;
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, file) > 0) {
        const std::vector<std::string> fields = fieldsOf(line, " \n");
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        unsigned long long id = 0;
        unsigned int major = 0;
        unsigned int minor = 0;
        if (fields.size() < 5 || fields.end() - dash < 4 ||
            std::sscanf(fields[0].c_str(), "%llu", &id) != 1 ||
            std::sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) {
            continue;
        }
        Mount mount;
        mount.id = id;
        mount.device = static_cast<std::uint64_t>(makedev(major, minor));
        mount.root = fields[3] == "/" ? "" : unescaped(fields[3]);
        mount.point = fields[4] == "/" ? "" : unescaped(fields[4]);
        if (dash[1] == "overlay") {
            for (const std::string& option : fieldsOf(dash[3].c_str(), ",")) {
                for (const char* key : {"upperdir=", "lowerdir="}) {
                    if (option.compare(0, std::strlen(key), key) == 0) {
                        for (const std::string& folder :
                             fieldsOf(option.c_str() + std::strlen(key), ":")) {
                            mount.layers.push_back(unescaped(folder));
                            mount.upper = key[0] == 'u' ? mount.layers.back() : mount.upper;
                        }
                    }
                }
            }
        }
        mounts.push_back(mount);
    }
    std::free(line);
    std::fclose(file);
    return mounts;
}

// Whether `path` is `folder` ("" for the root) or lies in it.
bool holds(const std::string& folder, const std::string& path) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The device of the innermost mount that holds `path`.
std::uint64_t deviceHolding(const std::vector<Mount>& mounts, const std::string& path) {
    std::uint64_t device = 0;
    std::size_t longest = 0;
    for (const Mount& mount : mounts) {
        const std::size_t length = mount.point.size();
        if (holds(mount.point, path) && (length >= longest)) {
            device = mount.device;
            longest = length;
        }
    }
    return device;
}

// The file's name on the other side of overlay `mount` (overlay or upper
// layer), "" where it has none; `through` says whether the run opened the
// file through this mount.
std::string otherSideOf(const Mount& mount, bool through, const std::string& ownPath) {
    if (mount.upper.empty() || ownPath.empty() || ownPath[0] != '/') {
        return std::string();
    }
    if (through && holds(mount.point, ownPath)) {
        return mount.upper + mount.root + ownPath.substr(mount.point.size());
    }
    const std::string shown = mount.upper + mount.root;
    if (!through && holds(shown, ownPath)) {
        return mount.point + ownPath.substr(shown.size());
    }
    return std::string();
}

// An overlay shows its layers' inode numbers, and a process may map the file
// through the overlay or a layer; maps show the overlay's device as the mount
// table names it. fstat() through an overlay whose layers lie on two file
// systems shows a device of the layer's own instead, named nowhere: the mount
// the run opened the file through then tells the overlay. A copied-up file
// keeps the lower inode on the overlay while its upper file has another: that
// one is asked of the overlay's folders under this run's own path, never
// another's.
std::vector<Identity> identitiesOfTheFile(const Identity& target, const std::string& ownPath,
                                          std::optional<std::uint64_t> ownMount) {
    std::vector<Identity> identities{target};
    const std::vector<Mount> mounts = readMounts();
    for (const Mount& mount : mounts) {
        std::vector<std::uint64_t> layers;
        for (const std::string& folder : mount.layers) {
            layers.push_back(deviceHolding(mounts, folder));
        }
        const bool through = mount.device == target.device || mount.id == ownMount;
        if (through) {
            // As maps show it, also where fstat() gave a layer's own device
            // and the mount (a bind mount of the overlay) is another's.
            identities.push_back({mount.device, target.file});
            for (const std::uint64_t layer : layers) {
                identities.push_back({layer, target.file});
            }
        } else if (std::find(layers.begin(), layers.end(), target.device) != layers.end()) {
            identities.push_back({mount.device, target.file});
        }
        const std::string other = otherSideOf(mount, through, ownPath);
        struct stat status {};
        if (!other.empty() &&
            fstatat(AT_FDCWD, other.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            identities.push_back(identityOf(status));
            if (!through) {  // the overlay's name, as maps show it
                identities.push_back({mount.device, static_cast<std::uint64_t>(status.st_ino)});
            }
        }
    }
    return identities;
}

// The mount-table number of the mount the file was opened through.
std::optional<std::uint64_t> mountOf(int fd) {
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return status.stx_mnt_id;
}

// The path the kernel knows the open file by, as maps lines show it.
std::string ownPathOf(int fd) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path
               ? std::string(path, static_cast<std::size_t>(length))
               : std::string();
}

// A descriptor that reads as the end and writes nowhere: /dev/null, or where
// it cannot be opened (no /dev), a pipe's read end without its write end, on
// which a write fails. -1 where neither can be had.
int nowhere() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int ends[2] = {-1, -1};
    if (null >= 0 || pipe2(ends, O_CLOEXEC) != 0) {
        return null;
    }
    ::close(ends[1]);
    return ends[0];
}

// A standard stream that is the target itself, under any name the file has,
// goes nowhere. The names are learnt only where a stream is a regular file.
void keepStandardStreamsOff(int named, const Identity& target) {
    std::optional<std::vector<Identity>> names;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat stream {};
        if (fstat(fd, &stream) != 0 || !S_ISREG(stream.st_mode)) {
            continue;
        }
        if (!names) {
            names = identitiesOfTheFile(target, ownPathOf(named), mountOf(named));
        }
        if (std::find(names->begin(), names->end(), identityOf(stream)) != names->end()) {
            const int off = nowhere();
            if (off >= 0) {
                dup2(off, fd);
                ::close(off);
            }
        }
    }
}

// A write lease is granted only when no other open file of the inode exists
// anywhere, mappings included. A refusal proves nothing (another run's open,
// NFS, EACCES, EINVAL), so it and an overlay, whose lease misses its layer's
// users, leave it to the /proc look. A kept lease lasts until the close.
bool leaseGranted(int fd, bool keepLease) {
    struct statfs system {};
    const bool overlay = fstatfs(fd, &system) == 0 && system.f_type == OVERLAYFS_SUPER_MAGIC;
    if (!overlay && fcntl(fd, F_SETSIG, kQuietSignal) == 0 &&
        fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        if (!keepLease) {
            fcntl(fd, F_SETLEASE, F_UNLCK);
        }
        return true;
    }
    return false;
}

// A brief user (an indexer, a scanner) is waited for on the schedule, never
// holding the lease across a sleep. The file's names are learnt once.
Outcome waitUntilUnused(int fd, const Identity& identity, bool keepLease) {
    std::optional<MapsLook> look;
    const auto inUseByAnother = [&] {
        if (leaseGranted(fd, keepLease)) {
            return false;
        }
        if (!look) {
            const std::string ownPath = ownPathOf(fd);
            look.emplace(identity, identitiesOfTheFile(identity, ownPath, mountOf(fd)), ownPath);
        }
        return look->anotherProcessMaps();
    };
    return RetrySchedule().retryWhileHeld(inUseByAnother)
               ? Outcome::Done
               : Outcome::CannotWrite;
}

// Waits for a lock held elsewhere for the schedule's total; true once taken.
// The raw timer syscalls: librt's wrappers would pull in threads.
bool waitForLock(int fd, struct flock& bytes) {
    const std::int64_t totalMs = std::accumulate(RetrySchedule::kDelaysMs.begin(),
                                                 RetrySchedule::kDelaysMs.end(), std::int64_t{0});
    const std::int64_t deadline = monotonicMs() + totalMs;
    int timer = -1;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kQuietSignal;
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(totalMs / 1000);
    at.it_value.tv_nsec = static_cast<long>(totalMs % 1000) * 1000000L;
    // Repeats every 10 ms, in case another signal took the deadline's place.
    at.it_interval.tv_nsec = 10 * 1000000L;
    // Unblocked for the wait alone, so that a caller's mask cannot void it.
    sigset_t quiet;
    sigset_t callersMask;
    sigemptyset(&quiet);
    sigaddset(&quiet, kQuietSignal);
    struct sigaction interrupting {};
    struct sigaction callersAction {};
    interrupting.sa_handler = doNothing;
    sigaction(kQuietSignal, &interrupting, &callersAction);
    sigprocmask(SIG_UNBLOCK, &quiet, &callersMask);
    int result = -1;
    const bool timed = syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) == 0;
    if (timed && syscall(SYS_timer_settime, timer, 0, &at, nullptr) == 0) {
        do {
            result = fcntl(fd, F_OFD_SETLKW, &bytes);
        } while (result != 0 && errno == EINTR && monotonicMs() < deadline);
    }
    if (timed) {
        syscall(SYS_timer_delete, timer);
    }
    sigprocmask(SIG_SETMASK, &callersMask, nullptr);
    sigaction(kQuietSignal, &callersAction, nullptr);
    return result == 0;
}

// An OFD write lock on [offset, offset + length), which meets fcntl and
// lockf locks and Wine's LockFileEx. A held lock is waited for; one that
// outlasts the wait is the game's. Where locks are unsupported the change
// goes ahead without.
Outcome lockBytes(int fd, std::int64_t offset, std::int64_t length) {
    struct flock bytes {};
    bytes.l_type = F_WRLCK;
    bytes.l_whence = SEEK_SET;
    bytes.l_start = static_cast<off_t>(offset);
    bytes.l_len = static_cast<off_t>(length);
    const int result = fcntl(fd, F_OFD_SETLK, &bytes);
    if (result != 0 && (errno == EAGAIN || errno == EACCES)) {
        return waitForLock(fd, bytes) ? Outcome::Done : Outcome::CannotWrite;
    }
    if (result != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
        return Outcome::CannotWrite;
    }
    return Outcome::Done;
}

}  // namespace

// O_PATH opens nothing for data: a FIFO or device is refused unnoticed.
Outcome TargetFile::look(const std::string& path) {
    const int named = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (named < 0) {
        return Outcome::NotFound;
    }
    native_ = named;
    struct stat status {};
    if (fstat(named, &status) != 0 || !S_ISREG(status.st_mode)) {
        return Outcome::NotFound;
    }
    identity_ = identityOf(status);
    keepStandardStreamsOff(named, identity_);
    return Outcome::Done;
}

// Opens the inode look() found through /proc/self/fd or, without /proc, the
// path, kept only if it still names that inode.
Outcome TargetFile::open(const std::string& path) {
    std::string reopened = "/proc/self/fd/" + std::to_string(native_);
    struct stat status {};
    if (lstat(reopened.c_str(), &status) != 0) {
        reopened = path;
    }
    RetrySchedule retries;  // one for both opens: the run never waits longer
    Outcome opened = Outcome::Done;
    int fd = openWithoutBlocking(reopened.c_str(), O_RDWR, retries);
    if (fd < 0) {
        opened = Outcome::CannotWrite;
        fd = openWithoutBlocking(reopened.c_str(), O_RDONLY, retries);
    }
    close();  // the O_PATH descriptor
    native_ = fd;
    if (fd < 0 || fstat(fd, &status) != 0 || identityOf(status) != identity_) {
        close();
        return Outcome::NotFound;
    }
    return opened;
}

bool TargetFile::close() {
    if (native_ == kClosed) {
        return true;
    }
    const bool closed = ::close(static_cast<int>(native_)) == 0;
    native_ = kClosed;
    return closed;
}

Outcome TargetFile::readAt(std::int64_t offset, unsigned char* bytes, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(static_cast<int>(native_), bytes + done, length - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got <= 0) {
            return Outcome::NotASite;
        }
        done += static_cast<std::size_t>(got);
    }
    return Outcome::Done;
}

Outcome TargetFile::lookForUsers(const std::string& /*path*/) {
    return waitUntilUnused(static_cast<int>(native_), identity_, false);
}

Outcome TargetFile::lockForChange(std::int64_t offset, std::int64_t length) {
    const Outcome locked = lockBytes(static_cast<int>(native_), offset, length);
    if (locked != Outcome::Done) {
        return locked;
    }
    return waitUntilUnused(static_cast<int>(native_), identity_, true);
}

Outcome TargetFile::lastLook(const std::string& path) const {
    struct stat named {};
    return stat(path.c_str(), &named) == 0 && identityOf(named) == identity_ ? Outcome::Done
                                                                             : Outcome::NotASite;
}

bool TargetFile::writeAt(std::int64_t offset, const unsigned char* bytes, std::size_t length,
                         std::size_t& written) {
    const ssize_t result =
        ::pwrite(static_cast<int>(native_), bytes, length, static_cast<off_t>(offset));
    written = result > 0 ? static_cast<std::size_t>(result) : 0;
    return written == length;  // a short write is a failed one
}

bool TargetFile::flush() {
    return fsync(static_cast<int>(native_)) == 0;
}
