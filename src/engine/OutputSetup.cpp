#include "engine/OutputSetup.h"

#include "common/AsciiText.h"
#include "engine/OutputUrl.h"
#include "httpserver/OutputSink.h"
#include "httpserver/OutputThread.h"
#include "media/TFFEncoder.h"

namespace tv {

struct OutputSetup::Output {
    int number = 1;
    std::string url;
    std::shared_ptr<media::OutputCounters> counters = std::make_shared<media::OutputCounters>();
    TMemoryAccessAdapter MAA;
    std::unique_ptr<OutputThread> http;
};

namespace {

std::string schemeOf(const std::string& url)
{
    const std::size_t end = url.find("://");
    return end == std::string::npos ? std::string("file") : asciiLower(url.substr(0, end));
}

} // namespace

RecordingRingOptions OutputSetup::recordingFor(const std::string& recording, const std::string& instance,
                                               int number)
{
    RecordingRingOptions ring = RecordingRing::defaultOptions(instance);
    if (number > 1)
        ring.folder += "output" + std::to_string(number) + "/";
    if (recording == kNoRecording)
        ring.enabled = false;
    else if (!recording.empty())
        ring.folder = recording;
    return ring;
}

OutputSetup::OutputSetup() = default;

OutputSetup::~OutputSetup()
{
    abort();
}

void OutputSetup::abort()
{
    for (auto& o : outputs_) {
        o->MAA.abort();
        if (o->http)
            o->http->abort();
    }
}

OutputThread* OutputSetup::http() const
{
    return outputs_.empty() ? nullptr : outputs_.front()->http.get();
}

Status OutputSetup::apply(TFFEncoder& encoder, int task, const std::string& url, const std::string& options,
                          const RecordingRingOptions& ring)
{
    portInUse_.reset();
    outputs_.clear();
    auto out = std::make_unique<Output>();
    out->url = url;
    Output& o = *out;
    outputs_.push_back(std::move(out));
    return attach(encoder, task, o, options, ring, true);
}

Status OutputSetup::add(TFFEncoder& encoder, int task, int number, const std::string& url,
                        const std::string& options, const RecordingRingOptions& ring)
{
    if (outputs_.empty())
        return fail("the first output is set up first");
    auto out = std::make_unique<Output>();
    out->number = number;
    out->url = url;
    Output& o = *out;
    // Listed even when refused, to show why.
    outputs_.push_back(std::move(out));
    auto st = attach(encoder, task, o, options, ring, false);
    if (!st)
        o.counters->fail(st.error());
    return st;
}

Status OutputSetup::attach(TFFEncoder& encoder, int task, Output& out, const std::string& options,
                           const RecordingRingOptions& ring, bool first)
{
    const TOutputOptions o{options};
    const auto set = [&](auto&&... destination) {
        return first ? encoder.SetOutput(task, destination..., o, out.counters)
                     : encoder.AddOutput(task, destination..., o, out.counters);
    };
    if (!isHttpOutput(out.url)) {
        if (set(out.url) < 0)
            return fail(encoder.LastErrMsg());
        return {};
    }

    const std::string portText = httpPortText(out.url);
    const auto port = parsePort(portText);
    const auto listen = [&]() -> Status {
        if (!port) {
            if (first)
                portInUse_ = portText;
            return fail("not a port number");
        }
        OutputThreadOptions t;
        t.port = static_cast<std::uint16_t>(*port);
        t.host = httpHostText(out.url);
        t.name = kHttpServerName;
        t.ring = ring;
        auto started = OutputThread::start(std::move(t));
        if (!started) {
            if (first)
                portInUse_ = portText;
            return fail(started.error());
        }
        out.http = std::move(started.value());
        return {};
    };
    // A further output listens before the encoder knows it: one that cannot
    // listen is never handed to the encoder. The first keeps its order (the
    // encoder's refusal before the port's).
    if (!first)
        if (auto st = checkHttpOutputUrl(out.url); !st)
            return st;
    if (!first)
        if (auto st = listen(); !st)
            return st;

    // The sink's entry points hand every call to the output thread and wait
    // there; the memory output calls them on the destination's thread.
    Output* self = &out;
    out.MAA.TriggerEventInMainThread = false;
    out.MAA.OnOpen = [self](TMemoryAccessAdapter*, const std::string&, void*, int) {
        return self->http && self->http->sink().encoderOpen();
    };
    out.MAA.OnWrite = [self](TMemoryAccessAdapter*, const uint8_t* b, int n) {
        return self->http ? self->http->sink().encoderWrite(b, n) : n;
    };
    out.MAA.OnSeek = [self](TMemoryAccessAdapter*, int64_t offset, int origin) {
        return self->http ? self->http->sink().encoderSeek(offset, origin) : int64_t(-1);
    };
    out.MAA.OnRead = [self](TMemoryAccessAdapter*, uint8_t* b, int n) {
        return self->http ? self->http->sink().encoderRead(b, n) : -1;
    };
    out.MAA.OnClose = [self](TMemoryAccessAdapter*) {
        if (self->http)
            self->http->sink().encoderClose();
    };
    if (set(&out.MAA, nullptr) < 0)
        return fail(encoder.LastErrMsg());
    return first ? listen() : Status{};
}

std::vector<OutputSetup::Figures> OutputSetup::figures() const
{
    std::vector<Figures> v;
    for (const auto& o : outputs_) {
        Figures f;
        f.number = o->number;
        f.scheme = schemeOf(o->url);
        f.state = o->counters->state();
        f.bytes = o->counters->bytes();
        f.reconnects = o->counters->reconnects();
        f.lastError = o->counters->lastError();
        if (o->http) {
            f.http = true;
            f.httpClients = o->http->clientCount();
            f.httpBytesSent = o->http->bytesSent();
        }
        v.push_back(std::move(f));
    }
    return v;
}

bool OutputSetup::anyAlive() const
{
    for (const auto& o : outputs_)
        if (o->counters->alive())
            return true;
    return false;
}

std::vector<OutputSetup::Failure> OutputSetup::failures() const
{
    std::vector<Failure> v;
    for (const auto& o : outputs_)
        v.push_back(Failure{o->number, schemeOf(o->url), o->counters->failures(), o->counters->alive(),
                            o->counters->lastError()});
    return v;
}

} // namespace tv
