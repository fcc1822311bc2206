// The process guard on POSIX: the standard streams 0 to 2, and the one list
// of the signals that end the program. Each of those gets a handler that lets
// the console put the terminal back before the signal does what it would
// have done; the signals of job control get one that puts it back before the
// program stops, and lets the console know when it continues.
#include "process_guard.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

// The signals whose default action ends the program and that can be caught,
// the real-time ones (SIGRTMIN to SIGRTMAX, known only at run time) aside.
// SIGPIPE and SIGXFSZ end it too, but are ignored: see start(). The two
// real-time signals below SIGRTMIN that glibc keeps for itself (32 and 33)
// end the program as well, but glibc refuses any handler for them: the hold
// blocks them all the same (see heldSignals()), but sent while the entry is
// typed or in the pause they end the program with the terminal left in key
// mode.
constexpr int kFixedEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
    SIGSYS,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Job control: the signals that stop the program, and the one that continues
// it.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the console asked to be called. Written before the handlers can run,
// read by them.
volatile ProcessGuard::ConsoleHooks consoleHooks = {nullptr, nullptr};

void callBeforeLeaving() {
    void (*const hook)() = consoleHooks.beforeLeaving;
    if (hook != nullptr) {
        hook();
    }
}

void callAfterContinuing() {
    void (*const hook)() = consoleHooks.afterContinuing;
    if (hook != nullptr) {
        hook();
    }
}

// The ending signals, built once: the fixed list and the real-time range.
struct EndingSignals {
    sigset_t set;
    EndingSignals() {
        sigemptyset(&set);
        for (const int signalNumber : kFixedEndingSignals) {
            sigaddset(&set, signalNumber);
        }
        for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
            sigaddset(&set, signalNumber);
        }
    }
};

const sigset_t& endingSignals() {
    static const EndingSignals signals;
    return signals.set;
}

// Every signal the guard handles: while one handler runs, the others wait.
sigset_t handledSignals() {
    sigset_t handled = endingSignals();
    for (const int signalNumber : kStoppingSignals) {
        sigaddset(&handled, signalNumber);
    }
    sigaddset(&handled, SIGCONT);
    return handled;
}

// What waits while a handler runs: the other handled signals, but never
// SIGTTOU, not even while its own handler runs (SA_NODEFER). A handler may
// put the terminal back, and a program that is in the background by then
// must be stopped by the SIGTTOU that the terminal sends it, not left free
// to change a terminal that another job holds.
sigset_t handlerMask() {
    sigset_t mask = handledSignals();
    sigdelset(&mask, SIGTTOU);
    return mask;
}

int handlerFlags(int signalNumber) { return signalNumber == SIGTTOU ? SA_NODEFER : 0; }

void setAction(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handlerMask();
    action.sa_flags = handlerFlags(signalNumber);
    sigaction(signalNumber, &action, nullptr);
}

// Puts the terminal back, then lets the signal do what it would have done:
// raised again with its default action, it is delivered when this handler
// returns, so the exit status and any core dump are the signal's own. A fault
// (SIGSEGV and the like) happens again when the handler returns, and the
// default action takes it.
void endBySignal(int signalNumber) {
    callBeforeLeaving();
    setAction(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Ctrl+Z, or a read or terminal change from the background: the user gets
// the terminal back as they had it, and the program stops until it is
// continued. An orphaned process group is not stopped; the run goes on.
void stopBySignal(int signalNumber) {
    const int savedErrno = errno;
    callBeforeLeaving();
    setAction(signalNumber, SIG_DFL);
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, signalNumber);
    sigprocmask(SIG_UNBLOCK, &stopping, nullptr);
    std::raise(signalNumber);  // the program stops here
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    setAction(signalNumber, stopBySignal);
    callAfterContinuing();
    errno = savedErrno;
}

void continueAfterStop(int /*signalNumber*/) {
    const int savedErrno = errno;
    callAfterContinuing();
    errno = savedErrno;
}

// Installs `handler` unless the caller has set the signal to be ignored (as a
// shell does for a background job, or nohup for SIGHUP): that is put back at
// once. One call both installs and reads what was there, as a run starts
// with a handler for some sixty signals; the caller blocks them meanwhile,
// so an ignored signal that arrives in between is still ignored (putting
// SIG_IGN back discards it). `mask` is handlerMask(), made once.
void handleUnlessIgnored(int signalNumber, void (*handler)(int), const sigset_t& mask) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = handlerFlags(signalNumber);
    struct sigaction previous {};
    if (sigaction(signalNumber, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        sigaction(signalNumber, &previous, nullptr);
    }
}

// A caller may start the program with standard input, output or error
// closed. The lowest free descriptor would then be the target file's, and the
// console text would be written into the game, or the entry read from it.
bool occupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // The lower ones are open by now, so a new descriptor gets this number.
        if (fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}

// The signal set as the kernel's rt_sigprocmask takes it: signals 1 to 64,
// one bit each, in words of the kernel's own size and order. glibc's
// sigprocmask leaves out the two real-time signals it keeps for itself (32
// and 33, below its SIGRTMIN), so the hold blocks through the system call
// itself; the program runs one thread, whose mask this is.
constexpr int kKernelSignals = 64;
constexpr int kWordBits = static_cast<int>(8 * sizeof(unsigned long));
struct KernelSignalSet {
    unsigned long words[kKernelSignals / kWordBits];
};

// The real-time signals start at 32 in the kernel; those below SIGRTMIN are
// the C library's own.
constexpr int kFirstKernelRealTimeSignal = 32;

// Every ending signal, and the C library's real-time ones, which end the
// program too by default (it sets no handler for them in a program of one
// thread).
KernelSignalSet heldSignals() {
    KernelSignalSet held{};
    for (int signalNumber = 1; signalNumber <= kKernelSignals; ++signalNumber) {
        if (sigismember(&endingSignals(), signalNumber) == 1 ||
            (signalNumber >= kFirstKernelRealTimeSignal && signalNumber < SIGRTMIN)) {
            const int bit = signalNumber - 1;
            held.words[bit / kWordBits] |= 1UL << (bit % kWordBits);
        }
    }
    return held;
}

void setKernelMask(int how, const KernelSignalSet& mask, KernelSignalSet* previous) {
    syscall(SYS_rt_sigprocmask, how, &mask, previous, sizeof(KernelSignalSet));
}

KernelSignalSet maskBeforeHold;

}  // namespace

namespace ProcessGuard {

bool start() {
    if (!occupyClosedStandardStreams()) {
        return false;
    }
    // Output that nobody reads any more (a reader that went away) is dropped
    // and the run goes on; the write's error is all that is left of it. A
    // write to the target that the file-size limit (ulimit -f) refuses fails
    // the same way, and the run reports it, instead of ending without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const sigset_t handled = handledSignals();
    sigset_t callersMask;
    sigprocmask(SIG_BLOCK, &handled, &callersMask);
    const sigset_t inHandlers = handlerMask();
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(&endingSignals(), signalNumber) == 1) {
            handleUnlessIgnored(signalNumber, endBySignal, inHandlers);
        }
    }
    for (const int signalNumber : kStoppingSignals) {
        handleUnlessIgnored(signalNumber, stopBySignal, inHandlers);
    }
    handleUnlessIgnored(SIGCONT, continueAfterStop, inHandlers);
    sigprocmask(SIG_SETMASK, &callersMask, nullptr);
    return true;
}

void setConsoleHooks(const ConsoleHooks& hooks) {
    // The handlers must never see one hook of the old pair beside one of the
    // new: they wait while the pair changes.
    const sigset_t handled = handledSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    consoleHooks.beforeLeaving = hooks.beforeLeaving;
    consoleHooks.afterContinuing = hooks.afterContinuing;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

Hold::Hold() : taken_(true) { setKernelMask(SIG_BLOCK, heldSignals(), &maskBeforeHold); }

Hold::~Hold() { setKernelMask(SIG_SETMASK, maskBeforeHold, nullptr); }

}  // namespace ProcessGuard
