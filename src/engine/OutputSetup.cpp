#include "engine/OutputSetup.h"

#include "engine/OutputUrl.h"
#include "httpserver/OutputSink.h"
#include "httpserver/OutputThread.h"
#include "media/TFFEncoder.h"

namespace tv {

OutputSetup::OutputSetup() = default;

OutputSetup::~OutputSetup()
{
    abort();
}

void OutputSetup::abort()
{
    MAA.abort();
    if (http_)
        http_->abort();
}

Status OutputSetup::apply(TFFEncoder& encoder, int task, const std::string& url, const std::string& options,
                          const RecordingRingOptions& ring)
{
    portInUse_.reset();
    if (!isHttpOutput(url)) {
        if (encoder.SetOutput(task, url, TOutputOptions{options}) < 0)
            return fail(encoder.LastErrMsg());
        return {};
    }

    // The sink's entry points hand every call to the output thread and wait
    // there; the memory output calls them on the encoder's thread.
    MAA.TriggerEventInMainThread = false;
    MAA.OnOpen = [this](TMemoryAccessAdapter*, const std::string&, void*, int) {
        return http_ && http_->sink().encoderOpen();
    };
    MAA.OnWrite = [this](TMemoryAccessAdapter*, const uint8_t* b, int n) {
        return http_ ? http_->sink().encoderWrite(b, n) : n;
    };
    MAA.OnSeek = [this](TMemoryAccessAdapter*, int64_t offset, int origin) {
        return http_ ? http_->sink().encoderSeek(offset, origin) : int64_t(-1);
    };
    MAA.OnRead = [this](TMemoryAccessAdapter*, uint8_t* b, int n) {
        return http_ ? http_->sink().encoderRead(b, n) : -1;
    };
    MAA.OnClose = [this](TMemoryAccessAdapter*) {
        if (http_)
            http_->sink().encoderClose();
    };
    if (encoder.SetOutput(task, &MAA, nullptr, TOutputOptions{options}) < 0)
        return fail(encoder.LastErrMsg());

    const std::string portText = httpPortText(url);
    const auto port = parsePort(portText);
    if (!port) {
        portInUse_ = portText;
        return fail("not a port number");
    }
    OutputThreadOptions o;
    o.port = static_cast<std::uint16_t>(*port);
    o.host = httpHostText(url);
    o.name = kHttpServerName;
    o.ring = ring;
    auto started = OutputThread::start(std::move(o));
    if (!started) {
        portInUse_ = portText;
        return fail(started.error());
    }
    http_ = std::move(started.value());
    return {};
}

} // namespace tv
