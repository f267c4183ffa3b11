#pragma once
// Hand-overs between threads, the one way every owner of state is reached
// from another thread:
// - postTo(context, fn): fn runs later on the thread of the Qt object
//   `context` (queued; dropped if context is destroyed first);
// - CallGate::call(context, fn, failed): fn runs on context's thread and the
//   caller waits for its result; called on that thread itself it runs at
//   once. The gate's abort() releases every waiting caller with `failed`
//   (a call that has already started there is finished first) and makes
//   later calls fail at once until reset(), so an owner that stops a
//   producer and waits for it never deadlocks on a hand-over.
// The callable of call() may refer to the caller's stack: once the caller
// has given up it is never started. A callable that owns all it uses may be
// given with Release::EvenIfStarted: abort() then releases its caller also
// while it runs (so the owner may abort and join the caller from inside it).

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace tv {

template <typename Fn>
void postTo(QObject* context, Fn&& fn)
{
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

class CallGate {
public:
    enum class Release { IfNotStarted, EvenIfStarted };

    CallGate() : state_(std::make_shared<State>()) {}

    // Any thread.
    void abort()
    {
        {
            std::lock_guard guard(state_->lock);
            state_->aborted = true;
        }
        state_->changed.notify_all();
    }
    void reset()
    {
        std::lock_guard guard(state_->lock);
        state_->aborted = false;
    }
    bool aborted() const
    {
        std::lock_guard guard(state_->lock);
        return state_->aborted;
    }

    template <typename R, typename Fn>
    R call(QObject* context, Fn fn, R failed, Release release = Release::IfNotStarted)
    {
        if (QThread::currentThread() == context->thread())
            return fn();
        struct Pending {
            bool started = false;
            bool done = false;
            bool cancelled = false;
            R result{};
        };
        const std::shared_ptr<State> state = state_;
        const auto pending = std::make_shared<Pending>();
        {
            std::lock_guard guard(state->lock);
            if (state->aborted)
                return failed;
        }
        QMetaObject::invokeMethod(
            context,
            [state, pending, fn]() mutable {
                {
                    std::lock_guard guard(state->lock);
                    if (pending->cancelled)
                        return; // the caller gave up; what fn refers to may be gone
                    pending->started = true;
                }
                R result = fn();
                {
                    std::lock_guard guard(state->lock);
                    pending->result = std::move(result);
                    pending->done = true;
                }
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock guard(state->lock);
        state->changed.wait(guard, [&] {
            return pending->done ||
                   (state->aborted && (!pending->started || release == Release::EvenIfStarted));
        });
        if (pending->done)
            return std::move(pending->result);
        pending->cancelled = true;
        return failed;
    }

private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;
        bool aborted = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace tv
