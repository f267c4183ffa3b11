/*
 * Turns caught signals into calls on the installing thread through a pipe. The handler writes the
 * signal number, and a watcher thread reads it, calls onReceived and queues onSignal onto a
 * QObject made on the installing thread, then waits up to the grace time. Both paths race through
 * take() to move delivered_ to the signal's sequence number, so only one of onSignal and
 * onOwnerStuck runs. A second pipe wakes the watcher for destruction. The pipe ends and signal
 * list are process-wide, which is why install refuses a second instance.
 */
#include "runner/TerminationSignals.h"

#include "platform/ThreadName.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tv {

namespace {

// The signals the installed instance took over (set before the handler).
std::vector<int> installedSignals;

int pipeRead = -1;
// Atomic because the handler reads it; -1 means no instance, and the handler writes nothing.
std::atomic<int> pipeWrite{-1};

extern "C" void onTerminationSignal(int sig)
{
    // The write may change errno under the interrupted code, so it is put back.
    const int saved = errno;
    const int fd = pipeWrite.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        // The pipe is non-blocking: when it is full the write fails at once instead of stalling
        // the handler.
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Waits for `fd` to become readable; false on time-out.
bool waitReadable(int fd, int timeoutMs, int stopFd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Returns true when either descriptor is readable, not only `fd`; a timeout of -1 waits
    // without end.
    const int n = ::poll(fds, fd == stopFd ? 1 : 2, timeoutMs);
    return n > 0;
}

} // namespace

Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install(Handlers handlers,
                                                                         std::chrono::milliseconds grace)
{
    if (pipeWrite.load() >= 0)
        return fail("termination signals are already handled in this process");
    int sigFds[2];
    // Non-blocking so the watcher's drain loop ends when the pipe is empty.
    if (::pipe2(sigFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot create the signal pipe");
    int stopFds[2];
    if (::pipe2(stopFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(sigFds[0]);
        ::close(sigFds[1]);
        return fail("cannot create the signal pipe");
    }
    // Published before the watcher starts, since watch() reads pipeRead.
    pipeRead = sigFds[0];
    pipeWrite.store(sigFds[1]);

    std::unique_ptr<TerminationSignals> self(new TerminationSignals);
    self->handlers_ = std::move(handlers);
    self->grace_ = grace;
    self->context_ = std::make_unique<QObject>();
    self->stopRead_ = stopFds[0];
    self->stopWrite_ = stopFds[1];
    // The raw pointer holds because the destructor joins the thread before the object goes.
    self->watcher_ = std::thread([raw = self.get()] {
        platform::setCurrentThreadName("tv-signals");
        raw->watch();
    });

    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    installedSignals = self->handlers_.caught;
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : installedSignals) {
        ::sigaction(sig, &sa, nullptr);
        sigaddset(&caught, sig);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    return self;
}

TerminationSignals::~TerminationSignals()
{
    // Defaults come back first, so a later signal takes its default action instead of writing into
    // a pipe closed below.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : installedSignals)
        ::sigaction(sig, &sa, nullptr);
    installedSignals.clear();
    const unsigned char byte = 0;
    // Any byte on the stop pipe makes the watcher return.
    [[maybe_unused]] ssize_t n = ::write(stopWrite_, &byte, 1);
    if (watcher_.joinable())
        watcher_.join();
    context_.reset();
    ::close(pipeWrite.exchange(-1));
    ::close(pipeRead);
    pipeRead = -1;
    ::close(stopRead_);
    ::close(stopWrite_);
}

bool TerminationSignals::take(std::uint64_t sequence)
{
    // Succeeds only when delivered_ is exactly sequence - 1; e.g. for sequence 3 the first caller
    // moves 2 to 3 and the second finds 3 and gets false.
    std::uint64_t expected = sequence - 1;
    return delivered_.compare_exchange_strong(expected, sequence);
}

void TerminationSignals::watch()
{
    std::uint64_t received = 0;
    for (;;) {
        waitReadable(pipeRead, -1, stopRead_);
        unsigned char stop = 0;
        if (::read(stopRead_, &stop, 1) == 1)
            return;
        unsigned char byte = 0;
        // Drains every queued byte, one sequence number each, matching delivered_, which starts at
        // 0.
        while (::read(pipeRead, &byte, 1) == 1) {
            const std::uint64_t sequence = ++received;
            const int sig = byte;
            if (handlers_.onReceived)
                handlers_.onReceived(sig);
            QMetaObject::invokeMethod(
                context_.get(),
                [this, sequence, sig] {
                    if (take(sequence) && handlers_.onSignal)
                        handlers_.onSignal(sig);
                },
                Qt::QueuedConnection);
            // Give the owner's thread its chance, then act here.
            const auto deadline = std::chrono::steady_clock::now() + grace_;
            while (delivered_.load() < sequence && std::chrono::steady_clock::now() < deadline) {
                // The stop pipe is polled in 20 ms steps so destruction is not held up by the
                // grace time.
                if (waitReadable(stopRead_, 20, stopRead_))
                    return;
            }
            // Fails when the owner's thread already took this signal.
            if (take(sequence) && handlers_.onOwnerStuck)
                handlers_.onOwnerStuck(sig);
        }
    }
}

} // namespace tv
