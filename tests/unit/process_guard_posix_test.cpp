#include "process_guard.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t delivered[NSIG];

void count(int signalNumber) { delivered[signalNumber] = delivered[signalNumber] + 1; }

// A signal that ends the program by default, with a counting handler in
// place of that for the test; the old action comes back afterwards.
class CountedSignal {
public:
    explicit CountedSignal(int signalNumber) : number_(signalNumber) {
        struct sigaction action {};
        action.sa_handler = count;
        sigemptyset(&action.sa_mask);
        sigaction(number_, &action, &previous_);
        delivered[number_] = 0;
    }
    ~CountedSignal() { sigaction(number_, &previous_, nullptr); }
    CountedSignal(const CountedSignal&) = delete;
    CountedSignal& operator=(const CountedSignal&) = delete;

    int number() const { return number_; }
    int deliveries() const { return delivered[number_]; }

private:
    int number_;
    struct sigaction previous_ {};
};

// Every kind of ending signal waits while the hold lasts and is delivered,
// once, when it ends: the keyboard's, the user signals, the timers', a fault
// sent by kill, and the real-time ones.
TEST(ProcessGuardHoldTest, EndingSignalsWaitForTheEndOfTheHold) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPROF, SIGSEGV,
                                   SIGIO, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX}) {
        const CountedSignal counted(signalNumber);
        {
            const ProcessGuard::Hold hold;
            std::raise(counted.number());
            EXPECT_EQ(counted.deliveries(), 0) << "signal " << signalNumber << " during the hold";
        }
        EXPECT_EQ(counted.deliveries(), 1) << "signal " << signalNumber << " after the hold";
    }
}

// The hold gives back the mask it found: what the caller had blocked stays
// blocked after it.
TEST(ProcessGuardHoldTest, CallersMaskComesBack) {
    const CountedSignal counted(SIGUSR2);
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigprocmask(SIG_BLOCK, &blocked, &before);
    {
        const ProcessGuard::Hold hold;
    }
    std::raise(SIGUSR2);
    EXPECT_EQ(counted.deliveries(), 0) << "SIGUSR2 was unblocked by the hold";
    sigprocmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(counted.deliveries(), 1);
}

}  // namespace
