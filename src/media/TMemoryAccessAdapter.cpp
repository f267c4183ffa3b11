/*
 * Passes the encoder output thread's open, write, read, seek and close calls to whichever handlers
 * are set, each through dispatch. Once the gate is aborted, every call returns its failure value
 * at once. Otherwise the handler runs in place, either when TriggerEventInMainThread is off or
 * when no QCoreApplication exists, or it is handed to the gate together with the application
 * object. An unset handler gives a fixed default result without touching the gate.
 */
#include "media/TMemoryAccessAdapter.h"

#include <QCoreApplication>

namespace tv {

TMemoryAccessAdapter::TMemoryAccessAdapter() = default;
TMemoryAccessAdapter::~TMemoryAccessAdapter() = default;

// `failed` is the result returned when the gate is aborted, and it is also handed to the gate for
// calls that cannot complete.
template <typename R>
R TMemoryAccessAdapter::dispatch(std::function<R()> call, R failed)
{
    if (gate_.aborted())
        return failed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!TriggerEventInMainThread || !app)
        return call();
    return gate_.call(app, std::move(call), failed);
}

bool TMemoryAccessAdapter::open(const std::string& url, void* privateData, int flags)
{
    // Without an open handler, the output counts as opened.
    if (!OnOpen)
        return true;
    return dispatch<bool>([=, this] { return OnOpen(this, url, privateData, flags); }, false);
}

int TMemoryAccessAdapter::write(const uint8_t* buffer, int count)
{
    // Without a write handler, every byte is reported as written.
    if (!OnWrite)
        return count;
    return dispatch<int>([=, this] { return OnWrite(this, buffer, count); }, -1);
}

int TMemoryAccessAdapter::read(uint8_t* buffer, int count)
{
    if (!OnRead)
        return -1;
    return dispatch<int>([=, this] { return OnRead(this, buffer, count); }, -1);
}

int64_t TMemoryAccessAdapter::seek(int64_t offset, int origin)
{
    if (!OnSeek)
        return -1;
    return dispatch<int64_t>([=, this] { return OnSeek(this, offset, origin); }, -1);
}

void TMemoryAccessAdapter::close()
{
    if (!OnClose)
        return;
    // The int result only satisfies dispatch's template; close reports nothing.
    dispatch<int>([this] { OnClose(this); return 0; }, 0);
}

void TMemoryAccessAdapter::abort() { gate_.abort(); }
void TMemoryAccessAdapter::reset() { gate_.reset(); }

} // namespace tv
