/*
 * Turns one MonitorSnapshot into two texts: the Prometheus text exposition and the JSON status
 * document. Small helpers do the formatting. number() prints numbers without locale, labelValue()
 * escapes Prometheus label values and jsonString() quotes JSON strings. The Exposition builder
 * writes each family's HELP and TYPE header and then that family's samples. Both texts are built
 * by string concatenation in a fixed order, straight from the snapshot, with no state kept between
 * calls.
 */
#include "monitor/MonitorReport.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tv {

namespace {

// Locale-free numbers: integers as they are, others with `decimals`.
std::string number(double v, int decimals = 3)
{
    // These cases come before to_chars, which would write "nan" and "inf". NaN, +Inf and -Inf are
    // how the Prometheus text format spells them.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string out(buf, r.ptr);
    // 25.000 -> 25, 0.500 -> 0.5
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    // A small negative value rounds to a negative zero. For example -0.0001 with 3 decimals prints
    // "-0.000", which is trimmed to "-0" and folded here to "0".
    if (out == "-0")
        out = "0";
    return out;
}

// Escapes backslash, double quote and newline, the three characters a Prometheus label value must
// escape. Every other byte, UTF-8 included, is copied as is.
std::string labelValue(const std::string& v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string jsonString(const std::string& v)
{
    std::string out = "\"";
    for (unsigned char c : v) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// JSON has no infinity: digital silence is the floor of 16-bit sound.
constexpr double kJsonSilenceDbfs = -96.0;
// std::isfinite is false for NaN as well as for the infinities, so any non-finite level is written
// as -96.
double jsonDbfs(double v) { return std::isfinite(v) ? v : kJsonSilenceDbfs; }

// Collects the exposition text. family() remembers the metric name, so each sample() belongs to
// whichever family was called last. All samples of a family must be emitted right after its
// header, before the next family() call.
class Exposition {
public:
    void family(const char* name, const char* type, const char* help)
    {
        name_ = name;
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // The suffix gives the histogram lines their _bucket, _sum and _count names. With empty labels
    // the braces are left out: after family("x", ...), sample("", "42") writes "x 42".
    void sample(const std::string& labels, const std::string& value, const char* suffix = "")
    {
        text_ += name_ + suffix;
        if (!labels.empty())
            text_ += "{" + labels + "}";
        text_ += " " + value + "\n";
    }
    // Moves the text out, so call it once, when all families are written.
    std::string take() { return std::move(text_); }

private:
    std::string name_;
    std::string text_;
};

std::string pictureFlowJson(const CellPictures& p)
{
    // The count is read once and used for both the count and the mean. A count of zero gives a
    // mean of 0 instead of a division by zero. For example, a sum of 0.5 over 4 ages gives a mean
    // of 0.125.
    const std::uint64_t ages = p.ageCount();
    return "{\"shown\":" + std::to_string(p.shown) + ",\"repeated\":" + std::to_string(p.repeated) +
           ",\"late\":" + std::to_string(p.late) + ",\"skipped\":" + std::to_string(p.skipped) +
           ",\"overwritten\":" + std::to_string(p.overwritten) + ",\"playerDecoded\":" +
           std::to_string(p.playerDecoded) + ",\"playerLate\":" + std::to_string(p.playerLate) +
           ",\"ageCount\":" + std::to_string(ages) + ",\"ageSumSeconds\":" + number(p.ageSumSeconds, 6) +
           ",\"ageMeanSeconds\":" + number(ages ? p.ageSumSeconds / ages : 0.0, 4) +
           ",\"staged\":" + std::to_string(p.staged) + ",\"decodeSumSeconds\":" + number(p.decodeSumSeconds, 6) +
           ",\"writeSumSeconds\":" + number(p.writeSumSeconds, 6) +
           ",\"readSumSeconds\":" + number(p.readSumSeconds, 6) + "}";
}

// Cell 3 gives cell="3". The number is printed by std::to_string, so it needs no escaping.
std::string cellLabel(const CellReport& c) { return "cell=\"" + std::to_string(c.cell) + "\""; }

} // namespace

// Each family's samples follow its header together, as the text format requires. Families that
// depend on the snapshot, such as HTTP, sound and destinations, are left out entirely when there
// is nothing to report.
std::string prometheusText(const MonitorSnapshot& s)
{
    Exposition e;
    e.family("tilvaron_cell_state", "gauge", "1 for the state the cell is in, 0 for the others.");
    for (const CellReport& c : s.cells)
        for (int i = 0; i < kCellStateCount; ++i) {
            // The cast assumes the enumerators are numbered 0 to kCellStateCount-1 in declaration
            // order. Three cells give 15 samples here, and for each cell only one of its five is
            // "1".
            const auto state = static_cast<CellState>(i);
            e.sample(cellLabel(c) + ",state=\"" + cellStateKey(state) + "\"", c.state == state ? "1" : "0");
        }
    e.family("tilvaron_cell_info", "gauge", "The player and source a cell shows (always 1).");
    for (const CellReport& c : s.cells)
        e.sample(cellLabel(c) + ",player=\"" + std::to_string(c.player) + "\",source=\"" + std::to_string(c.source) +
                     "\",title=\"" + labelValue(c.title) + "\",url=\"" + labelValue(c.url) + "\"",
                 "1");
    // One sample per cell, labelled with the cell only.
    const auto perCell = [&](const char* name, const char* type, const char* help, auto value) {
        e.family(name, type, help);
        for (const CellReport& c : s.cells)
            e.sample(cellLabel(c), value(c));
    };
    perCell("tilvaron_cell_pictures_per_second", "gauge", "Pictures the cell's Player delivered per second.",
            [](const CellReport& c) { return number(c.picturesPerSecond, 2); });
    perCell("tilvaron_cell_pictures_total", "counter", "Pictures the cell's Players delivered in this run.",
            [](const CellReport& c) { return std::to_string(c.pictures); });
    perCell("tilvaron_cell_restarts_total", "counter",
            "Times the cell's Player was started again after it had ended on its own.",
            [](const CellReport& c) { return std::to_string(c.restarts); });
    perCell("tilvaron_cell_decode_errors_total", "counter",
            "Packets and pictures the cell's decoders refused or marked as damaged.",
            [](const CellReport& c) { return std::to_string(c.decodeErrors); });
    perCell("tilvaron_cell_received_bytes_total", "counter", "Bytes the cell's Players read from their sources.",
            [](const CellReport& c) { return std::to_string(c.bytesReceived); });
    perCell("tilvaron_cell_pictures_shown_total", "counter",
            "Pictures of the output that showed a picture of the cell not shown before.",
            [](const CellReport& c) { return std::to_string(c.flow.shown); });
    perCell("tilvaron_cell_pictures_repeated_total", "counter",
            "Pictures of the output that showed the cell's previous picture again.",
            [](const CellReport& c) { return std::to_string(c.flow.repeated); });
    perCell("tilvaron_cell_pictures_late_total", "counter",
            "Repeats of the cell's picture because the one due had not come from its Player.",
            [](const CellReport& c) { return std::to_string(c.flow.late); });
    perCell("tilvaron_cell_pictures_skipped_total", "counter",
            "Pictures of the cell's Player that the wall passed over (a faster source, a catch-up).",
            [](const CellReport& c) { return std::to_string(c.flow.skipped); });
    perCell("tilvaron_cell_pictures_overwritten_total", "counter",
            "Pictures the cell's Player wrote over before the wall read them.",
            [](const CellReport& c) { return std::to_string(c.flow.overwritten); });
    perCell("tilvaron_cell_player_pictures_decoded_total", "counter",
            "Pictures the cell's Players decoded and filtered.",
            [](const CellReport& c) { return std::to_string(c.flow.playerDecoded); });
    perCell("tilvaron_cell_player_pictures_late_total", "counter",
            "Pictures the cell's Players dropped because they came too late for their time.",
            [](const CellReport& c) { return std::to_string(c.flow.playerLate); });
    e.family("tilvaron_cell_picture_age_seconds", "histogram",
             "Age of the cell's picture in each picture of the output, from the arrival of its first packet.");
    // Prometheus buckets are cumulative. Each le bucket adds that bucket's own count to the
    // running total, and the +Inf bucket ends equal to the total, which is reused as _count. With
    // bounds {0.1, 0.5} and counts {2, 3, 1}, the buckets read 2, 5 and 6, and _count is 6.
    for (const CellReport& c : s.cells) {
        std::uint64_t cumulative = 0;
        const auto& bounds = CellPictures::kAgeBounds;
        // Index bounds.size() is the +Inf bucket, so ageCounts must hold one more entry than
        // kAgeBounds.
        for (std::size_t i = 0; i <= bounds.size(); ++i) {
            cumulative += c.flow.ageCounts[i];
            e.sample(cellLabel(c) + ",le=\"" + (i < bounds.size() ? number(bounds[i]) : "+Inf") + "\"",
                     std::to_string(cumulative), "_bucket");
        }
        e.sample(cellLabel(c), number(c.flow.ageSumSeconds, 6), "_sum");
        e.sample(cellLabel(c), std::to_string(cumulative), "_count");
    }
    e.family("tilvaron_cell_sound_peak_dbfs", "gauge",
             "Peak level of the cell's sound over the last 50 to 100 ms, in dBFS (cells whose sound is decoded).");
    // Cells without decoded sound get no level samples at all. Digital silence is -inf, which
    // number() writes as -Inf.
    for (const CellReport& c : s.cells)
        if (c.sound) {
            e.sample(cellLabel(c) + ",channel=\"left\"", number(c.levelDbfs[0], 1));
            e.sample(cellLabel(c) + ",channel=\"right\"", number(c.levelDbfs[1], 1));
        }
    e.family("tilvaron_output_frames_total", "counter", "Pictures encoded in this run.");
    e.sample("", std::to_string(s.output.frames));
    e.family("tilvaron_output_frames_per_second", "gauge", "Pictures encoded per second.");
    e.sample("", number(s.output.framesPerSecond, 2));
    e.family("tilvaron_output_written_bytes_total", "counter", "Bytes of the muxed stream written in this run.");
    e.sample("", std::to_string(s.output.bytesWritten));
    e.family("tilvaron_output_bytes_per_second", "gauge",
             "Rate of the muxed stream in bytes per second (its bit rate divided by 8).");
    // Converts bits to bytes with 0 decimals: 1500000 bit/s is written as 187500.
    e.sample("", number(s.output.bitsPerSecond / 8.0, 0));
    // Without the built-in HTTP output, these two families are absent, not zero.
    if (s.output.http) {
        e.family("tilvaron_http_clients", "gauge", "Clients connected to the built-in HTTP output.");
        e.sample("", std::to_string(s.output.httpClients));
        e.family("tilvaron_http_sent_bytes_total", "counter", "Bytes the built-in HTTP output sent to its clients.");
        e.sample("", std::to_string(s.output.httpBytesSent));
    }
    if (!s.output.destinations.empty()) {
        const auto outputLabel = [](const DestinationReport& d) {
            return "output=\"" + std::to_string(d.output) + "\",scheme=\"" + labelValue(d.scheme) + "\"";
        };
        // A destination whose state string is none of these four gets 0 in all four samples. The
        // == compares the string's contents with the literal.
        static const char* const kStates[] = {"opening", "running", "listening", "failed"};
        e.family("tilvaron_output_state", "gauge", "1 for the state an output is in, 0 for the others.");
        for (const DestinationReport& d : s.output.destinations)
            for (const char* state : kStates)
                e.sample(outputLabel(d) + ",state=\"" + state + "\"", d.state == state ? "1" : "0");
        e.family("tilvaron_output_destination_bytes_total", "counter", "Bytes an output took in this run.");
        for (const DestinationReport& d : s.output.destinations)
            e.sample(outputLabel(d), std::to_string(d.bytes));
        e.family("tilvaron_output_reconnects_total", "counter",
                 "Times an output was opened again after a failure or a caller that left.");
        for (const DestinationReport& d : s.output.destinations)
            e.sample(outputLabel(d), std::to_string(d.reconnects));
    }
    e.family("tilvaron_watchdog_seconds_left", "gauge",
             "Seconds before the watchdog acts if the encoder makes no progress (10 while it does).");
    e.sample("", std::to_string(s.output.watchdogSecondsLeft));
    e.family("tilvaron_process_cpu_ratio", "gauge", "This process's share of the machine's CPU time (0 to 1).");
    // The snapshot holds a percentage, and the metric is a ratio: 37.5 becomes 0.375.
    e.sample("", number(s.cpuPercent / 100.0, 4));
    e.family("tilvaron_build_info", "gauge", "The program's version (always 1).");
    e.sample("version=\"" + labelValue(s.version) + "\"", "1");
    // The process_ families carry the usual Prometheus names, without the program's prefix, so
    // that standard dashboards find them.
    e.family("process_start_time_seconds", "gauge", "Start time of the process since the epoch, in seconds.");
    e.sample("", number(s.process.startTimeSeconds, 2));
    e.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    e.sample("", std::to_string(s.process.residentBytes));
    e.family("process_open_fds", "gauge", "Number of open file descriptors.");
    e.sample("", std::to_string(s.process.openFds));
    return e.take();
}

// Key order is fixed, and every number goes through number() or std::to_string, so the output does
// not depend on the locale. The document ends with a newline.
std::string statusJson(const MonitorSnapshot& s)
{
    std::string j = "{\"profile\":" + jsonString(s.profile) + ",\"instance\":" + jsonString(s.instance) +
                    ",\"time\":" + number(s.unixMs / 1000.0, 3) + ",\"cells\":[";
    for (std::size_t i = 0; i < s.cells.size(); ++i) {
        const CellReport& c = s.cells[i];
        // Puts a comma before every cell except the first.
        if (i)
            j += ",";
        j += "{\"cell\":" + std::to_string(c.cell) + ",\"player\":" + std::to_string(c.player) + ",\"state\":" +
             jsonString(cellStateKey(c.state)) + ",\"sourceState\":" + jsonString(c.sourceState) +
             ",\"source\":" + std::to_string(c.source) + ",\"title\":" + jsonString(c.title) +
             ",\"url\":" + jsonString(c.url) + ",\"pid\":" + std::to_string(c.pid) +
             ",\"picturesPerSecond\":" + number(c.picturesPerSecond, 2) +
             ",\"pictures\":" + std::to_string(c.pictures) + ",\"restarts\":" + std::to_string(c.restarts) +
             ",\"decodeErrors\":" + std::to_string(c.decodeErrors) +
             ",\"bytesReceived\":" + std::to_string(c.bytesReceived) + ",\"pictureFlow\":" + pictureFlowJson(c.flow) +
             ",\"sound\":";
        // Cells without decoded sound get "sound": null. The levels go through jsonDbfs, because
        // JSON has no way to write -inf.
        if (c.sound)
            j += "{\"leftDbfs\":" + number(jsonDbfs(c.levelDbfs[0]), 1) +
                 ",\"rightDbfs\":" + number(jsonDbfs(c.levelDbfs[1]), 1) + "}";
        else
            j += "null";
        j += "}";
    }
    const OutputReport& o = s.output;
    j += "],\"output\":{\"frames\":" + std::to_string(o.frames) +
         ",\"framesPerSecond\":" + number(o.framesPerSecond, 2) + ",\"bytesWritten\":" + std::to_string(o.bytesWritten) +
         ",\"bytesPerSecond\":" + number(o.bitsPerSecond / 8.0, 0) + ",\"http\":";
    // Without the built-in HTTP output, "http" is null rather than an object of zeros.
    if (o.http)
        j += "{\"clients\":" + std::to_string(o.httpClients) + ",\"bytesSent\":" + std::to_string(o.httpBytesSent) + "}";
    else
        j += "null";
    j += ",\"watchdogSecondsLeft\":" + std::to_string(o.watchdogSecondsLeft) + ",\"outputs\":[";
    for (std::size_t i = 0; i < o.destinations.size(); ++i) {
        const DestinationReport& d = o.destinations[i];
        // lastError is an empty string until the destination's first failure, and is written as
        // "".
        j += std::string(i ? "," : "") + "{\"output\":" + std::to_string(d.output) + ",\"scheme\":" +
             jsonString(d.scheme) + ",\"state\":" + jsonString(d.state) + ",\"bytes\":" + std::to_string(d.bytes) +
             ",\"reconnects\":" + std::to_string(d.reconnects) + ",\"lastError\":" + jsonString(d.lastError) + "}";
    }
    // The status page keeps the CPU figure as a percentage with 1 decimal, whereas /metrics
    // divides it by 100.
    j += "]},\"process\":{\"cpuPercent\":" +
         number(s.cpuPercent, 1) + ",\"startTime\":" + number(s.process.startTimeSeconds, 2) +
         ",\"residentBytes\":" + std::to_string(s.process.residentBytes) +
         ",\"openFds\":" + std::to_string(s.process.openFds) + "},\"version\":" + jsonString(s.version) + "}";
    return j + "\n";
}

} // namespace tv
