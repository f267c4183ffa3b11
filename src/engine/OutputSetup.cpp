/*
 * Sets up and tracks where a run's encoded stream goes. apply clears any earlier list and attaches
 * the first output with SetOutput; add appends further outputs with AddOutput and needs apply
 * first. attach sends a non-HTTP URL straight to the encoder and an HLS URL to attachHls. Any
 * other HTTP URL goes through the memory adapter to a built-in server, reusing one an earlier
 * output started on the same port. Outputs are held by unique_ptr so the adapter's callbacks can
 * keep their Output's address while the vector grows; figures, anyAlive and failures read each
 * output's counters.
 */
#include "engine/OutputSetup.h"

#include "common/AsciiText.h"
#include "engine/OutputUrl.h"
#include "httpserver/HlsWindow.h"
#include "httpserver/OutputSink.h"
#include "httpserver/OutputThread.h"
#include "media/TFFEncoder.h"

namespace tv {

struct OutputSetup::Output {
    int number = 1;
    std::string url;
    std::shared_ptr<media::OutputCounters> counters = std::make_shared<media::OutputCounters>();
    // The memory output the encoder writes a served stream into; its callbacks capture this
    // Output's address.
    TMemoryAccessAdapter MAA;
    // The built-in server of its port, shared by the outputs served there.
    std::shared_ptr<OutputThread> http;
    bool stream = false;                 // the server's transport stream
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
    // Outputs after the first record in their own subfolder of the default folder (number 3 adds
    // "output3/"). A Recording value other than "" or "0" replaces the whole folder, subfolder
    // included.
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
    // Fails any encoder call still waiting on an output before the outputs are freed.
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
    // Null unless the first output serves the transport stream; a server of HLS outputs alone does
    // not count.
    return outputs_.empty() || !outputs_.front()->stream ? nullptr : outputs_.front()->http.get();
}

std::shared_ptr<OutputThread> OutputSetup::serverOn(int port) const
{
    // Port 0 asks for any free port, so it never matches an earlier server.
    if (port == 0)
        return nullptr;
    for (const auto& o : outputs_)
        if (o->http && o->http->port() == port)
            return o->http;
    return nullptr;
}

Status OutputSetup::apply(TFFEncoder& encoder, int task, const std::string& url, const std::string& options,
                          const RecordingRingOptions& ring)
{
    // apply starts a new list: earlier outputs and the remembered port are dropped.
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
    // The refusal goes into the output's counters, so figures and failures can report it.
    if (!st)
        o.counters->fail(st.error());
    return st;
}

Status OutputSetup::attach(TFFEncoder& encoder, int task, Output& out, const std::string& options,
                           const RecordingRingOptions& ring, bool first)
{
    const TOutputOptions o{options};
    // One lambda for both encoder calls: the first output sets the task's output, later ones add
    // to it, with the same destination arguments.
    const auto set = [&](auto&&... destination) {
        return first ? encoder.SetOutput(task, destination..., o, out.counters)
                     : encoder.AddOutput(task, destination..., o, out.counters);
    };
    if (!isHttpOutput(out.url)) {
        if (set(out.url) < 0)
            return fail(encoder.LastErrMsg());
        return {};
    }
    if (isHlsOutput(out.url))
        return attachHls(encoder, task, out, o, first);

    const std::string portText = httpPortText(out.url);
    const auto port = parsePort(portText);
    const auto listen = [&]() -> Status {
        // Only the first output's unparsable port text is remembered for the port report.
        if (!port) {
            if (first)
                portInUse_ = portText;
            return fail("not a port number");
        }
        // A port whose server has only HLS outputs so far takes the stream.
        if (auto shared = serverOn(*port); shared && !shared->servesStream()) {
            if (auto st = shared->serveStream(ring); !st)
                return st;
            out.http = std::move(shared);
            out.stream = true;
            return {};
        }
        OutputThreadOptions t;
        t.port = static_cast<std::uint16_t>(*port);
        t.ring = ring;
        auto started = startServer(std::move(t), out.url, portText, first);
        if (!started)
            return fail(started.error());
        out.http = std::move(started.value());
        out.stream = true;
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
    // http may still be null here for the first output, which listens only after the encoder has
    // taken it. Until then, open reports false, write reports every byte as taken, and seek and
    // read report -1.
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
    // The first output listens only now, after the encoder accepted it, and a listening failure is
    // still returned.
    return first ? listen() : Status{};
}

Result<std::shared_ptr<OutputThread>> OutputSetup::startServer(OutputThreadOptions options, const std::string& url,
                                                               const std::string& portText, bool first)
{
    options.host = httpHostText(url);
    options.name = kHttpServerName;
    auto started = OutputThread::start(std::move(options));
    if (!started) {
        // The port text is remembered only for the first output.
        if (first)
            portInUse_ = portText;
        return fail(started.error());
    }
    return std::shared_ptr<OutputThread>(std::move(started.value()));
}

Status OutputSetup::attachHls(TFFEncoder& encoder, int task, Output& out, const TOutputOptions& options,
                              bool first)
{
    if (auto st = checkHttpOutputUrl(out.url); !st)
        return st;
    const std::string portText = hlsPortText(out.url);
    // A port text that does not parse becomes 0, which never matches an earlier server, so a new
    // one is started.
    const int port = parsePort(portText).value_or(0);
    std::shared_ptr<OutputThread> server = serverOn(port);
    if (!server) {
        OutputThreadOptions t;
        t.port = static_cast<std::uint16_t>(port);
        // An HLS-only server carries no transport stream, so a later HTTP output on this port can
        // still take the stream.
        t.stream = false;
        auto started = startServer(std::move(t), out.url, portText, first);
        if (!started)
            return fail(started.error());
        server = std::move(started.value());
    }
    const std::string path = hlsPlaylistPath(out.url);
    // The window is named after the path's last part, so "/hls/index.m3u8" gives "index.m3u8".
    // With no '/', rfind gives npos, and npos + 1 wraps to 0: the whole path.
    auto window = std::make_shared<HlsWindow>(path.substr(path.rfind('/') + 1));
    if (auto st = server->serveHls(path, window); !st)
        return st;
    // out.stream stays false: figures show no HTTP client counts for an HLS output, and http()
    // ignores it.
    out.http = std::move(server);
    const std::string name = window->playlistName();
    media::OutputFiles files = HlsWindow::taker(std::move(window));
    const int set = first ? encoder.SetOutput(task, name, options, out.counters, std::move(files))
                          : encoder.AddOutput(task, name, options, out.counters, std::move(files));
    if (set < 0)
        return fail(encoder.LastErrMsg());
    return {};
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
        // HTTP figures come only from outputs that serve the transport stream; HLS outputs on the
        // same server report none.
        if (o->http && o->stream) {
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
    // One entry per output, refused ones included.
    for (const auto& o : outputs_)
        v.push_back(Failure{o->number, schemeOf(o->url), o->counters->failures(), o->counters->alive(),
                            o->counters->lastError()});
    return v;
}

} // namespace tv
