/*
 * Receives text messages from a named local datagram mailbox on a background thread and sends
 * encoded messages to other local mailboxes. Each decoded message is handed through FGate, with
 * FContext, to OnNewMessage, and the thread waits for it to be delivered. Activate binds the
 * mailbox, creates an eventfd for wake-ups and starts the thread. Deactivate clears the running
 * flag, aborts the gate, signals the eventfd, then joins and closes. The thread either waits on
 * the mailbox and drains it with an optional pause, or wakes every kLongestSleep and drains once
 * the check interval has passed.
 */
#include "channels/TALMailSlot.h"

#include "common/LogEvent.h"
#include "channels/MailSlotWire.h"
#include "platform/DatagramMailbox.h"
#include "platform/ThreadName.h"

#include <QObject>

#include <cerrno>
#include <climits>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace tv {

namespace {

constexpr int kNameBufferLength = 255;

QString hostName()
{
    char buf[kNameBufferLength + 1] = {};
    // The buffer is one byte longer than the length passed and zero-filled, so a truncated host
    // name still ends in a NUL.
    if (gethostname(buf, kNameBufferLength) != 0)
        return {};
    return QString::fromLocal8Bit(buf);
}

QString logonName()
{
    std::vector<char> buf(16384);
    passwd pw;
    passwd* found = nullptr;
    // When no entry can be found, the numeric user id stands in as the name.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name).left(kNameBufferLength);
    return QString::number(getuid());
}

int niceFor(TALMailSlot::TThreadPriority p)
{
    using P = TALMailSlot::TThreadPriority;
    // Higher priorities map to lower nice values, from 19 for idle down to -20 for time critical.
    switch (p) {
    case P::tpIdle: return 19;
    case P::tpLowest: return 10;
    case P::tpLower: return 5;
    case P::tpNormal: return 0;
    case P::tpHigher: return -5;
    case P::tpHighest: return -10;
    case P::tpTimeCritical: return -20;
    }
    return 0;
}

} // namespace

TALMailSlot::TALMailSlot()
    : fMailBox(QString::fromLatin1(kDefaultMailBox)),
      fComputer(hostName()),
      fUserName(logonName()),
      FContext(std::make_unique<QObject>())
{
}

TALMailSlot::~TALMailSlot()
{
    Deactivate();
}

void TALMailSlot::SendMessage(const QString& PC, const QString& MailBox, const QString& Text)
{
    // Only this computer is reached: kThisComputer, or its own host name in any case. Any other
    // target is silently dropped.
    const bool local = PC == QLatin1String(kThisComputer) || PC.compare(fComputer, Qt::CaseInsensitive) == 0;
    if (!local)
        return;
    const std::vector<std::uint8_t> bytes = channels::encodeMessage(fUserName, fComputer, Text);
    // A message whose encoding is too long for one datagram is dropped without notice.
    if (bytes.size() > channels::kMaxMessageBytes)
        return;
    platform::DatagramMailbox::send(MailBox.toStdString(), bytes.data(), bytes.size());
}

void TALMailSlot::Broadcast(const QString& MailBox, const QString& Text)
{
    SendMessage(QString::fromLatin1(kEveryComputer), MailBox, Text);
}

void TALMailSlot::SetMailBox(const QString& Value)
{
    if (Value == fMailBox)
        return;
    if (Value.size() > kMaxMailBoxLength) {
        if (OnNameRefused)
            OnNameRefused(*this, Value);
        else
            WriteEventLog(std::string(kNameRefusedText) + " (" + Value.toStdString() + ")", kEventLogError);
        return;
    }
    fMailBox = Value;
    // An active slot rebinds under the new name by stopping and starting again.
    if (fActive) {
        SetActive(false);
        SetActive(true);
    }
}

void TALMailSlot::SetActive(bool Value)
{
    if (Value == fActive)
        return;
    fActive = Value;
    if (Value)
        Activate();
    else
        Deactivate();
}

void TALMailSlot::SetThreadPriority(TThreadPriority Value)
{
    // The value is stored first, so a thread that starts later applies it in CheckThreadExecute.
    fThreadPriority.store(Value);
    ApplyPriority();
}

void TALMailSlot::ApplyPriority()
{
    const int tid = FThreadId.load();
    // The id is 0 until the thread has stored its own, and it is reset to 0 after join.
    if (tid > 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(fThreadPriority.load())); // refusal ignored
}

void TALMailSlot::Activate()
{
    if (CheckThreadRunning.load())
        return;
    if (fMailBox.isEmpty()) {
        fActive = false;
        return;
    }
    auto box = std::make_unique<platform::DatagramMailbox>();
    const auto bound = box->bind(fMailBox.toStdString());
    // A result other than Bound or Failed leaves the slot inactive without a log entry.
    if (bound != platform::DatagramMailbox::BindResult::Bound) {
        if (bound == platform::DatagramMailbox::BindResult::Failed)
            WriteEventLog("MailSlot " + fMailBox.toStdString() + ": " + box->error(), kEventLogError);
        fActive = false;
        return;
    }
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) {
        WriteEventLog("MailSlot " + fMailBox.toStdString() + ": no wake-up descriptor", kEventLogError);
        fActive = false;
        return;
    }
    LocalHandle = std::move(box);
    // The gate is reset so that the abort from an earlier Deactivate does not refuse new
    // deliveries.
    FGate.reset();
    CheckThreadRunning.store(true);
    CheckThread = std::thread(&TALMailSlot::CheckThreadExecute, this);
}

void TALMailSlot::Deactivate()
{
    fActive = false;
    if (!CheckThread.joinable())
        return;
    // The order matters. The flag stops the loops, the abort releases a Drain waiting in
    // FGate.call, and the eventfd write wakes a poll with no timeout, so join can return.
    CheckThreadRunning.store(false);
    FGate.abort(); // a message handed over but not delivered yet is dropped
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(FWakeFd, &one, sizeof one);
    CheckThread.join();
    FThreadId.store(0);
    ::close(FWakeFd);
    FWakeFd = -1;
    LocalHandle.reset();
}

bool TALMailSlot::WaitForWake(int timeoutMs)
{
    pollfd p{FWakeFd, POLLIN, 0};
    int r;
    do {
        // The poll is retried on EINTR while running. The result reports only whether the thread
        // should go on, after a timeout or a wake alike.
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR && CheckThreadRunning.load());
    return CheckThreadRunning.load();
}

bool TALMailSlot::Drain()
{
    std::vector<std::uint8_t> datagram;
    for (;;) {
        if (!CheckThreadRunning.load())
            return false;
        const auto got = LocalHandle->receive(datagram, channels::kMaxMessageBytes);
        // A Dropped datagram is skipped. Any other result except Message means the mailbox is
        // empty for now, and the drain ends with true.
        if (got == platform::DatagramMailbox::ReceiveResult::Dropped)
            continue;
        if (got != platform::DatagramMailbox::ReceiveResult::Message)
            return true;
        auto message = channels::decodeMessage(datagram.data(), datagram.size());
        if (!message)
            continue; // taken out of the mailbox all the same
        // Hand the message to the owner's thread and wait until it has been
        // delivered, or until deactivation gives up on it.
        const bool delivered = FGate.call(
            FContext.get(),
            [this, m = std::move(*message)] {
                if (OnNewMessage)
                    OnNewMessage(*this, m.Computer, m.UserName, m.Text);
                return true;
            },
            false, CallGate::Release::EvenIfStarted);
        // No delivery means Deactivate aborted the gate, so the thread stops.
        if (!delivered)
            return false;
    }
}

void TALMailSlot::CheckThreadExecute()
{
    platform::setCurrentThreadName("tv-mailslot");
    FThreadId.store(static_cast<int>(gettid()));
    ApplyPriority();
    // A period below kLongestSleep selects the loop driven by mailbox events. Otherwise the timer
    // loop counts wakes of kLongestSleep.
    const int period = std::min(fCheckInterval.load(), kLongestSleep);
    if (period < kLongestSleep) {
        const int sleepMs = std::max(period, 0);
        while (CheckThreadRunning.load()) {
            pollfd p[2] = {{LocalHandle->fd(), POLLIN, 0}, {FWakeFd, POLLIN, 0}};
            // This waits with no timeout until a datagram arrives or the eventfd is signalled.
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno != EINTR)
                break;
            if (!CheckThreadRunning.load() || !Drain())
                break;
            if (sleepMs > 0 && !WaitForWake(sleepMs))
                break;
        }
    } else {
        // Starting at INT_MAX makes the first pass drain at once. Example: an interval of three
        // times kLongestSleep drains on every third wake.
        long elapsed = INT_MAX;
        while (CheckThreadRunning.load()) {
            if (elapsed >= fCheckInterval.load()) {
                if (!Drain())
                    break;
                elapsed = 0;
            }
            if (!WaitForWake(kLongestSleep))
                break;
            elapsed += kLongestSleep;
        }
    }
}

} // namespace tv
