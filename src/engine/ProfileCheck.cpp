/*
 * Checks a profile against the key table and the wall. checkProfile walks every section and key of
 * the file, maps numbered sections onto their table section, looks each key up ignoring case and
 * tests its value with valueProblem, which hands URLs, encoder options, colours and addresses to
 * their own parsers. Unknown names get a suggestion from nearestName, which ranks known names by a
 * case-insensitive edit distance. Counts, cells and the output URL come from readProfile, so they
 * are judged as a start would read them.
 */
#include "engine/ProfileCheck.h"

#include "common/AsciiText.h"
#include "common/Colors.h"
#include "common/ListenAddress.h"
#include "common/NumberText.h"
#include "common/ProfileKeys.h"
#include "common/ProfileSettings.h"
#include "engine/MosaicPlan.h"
#include "engine/OutputUrl.h"
#include "media/EncoderOutputSettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <optional>

namespace tv {

namespace {

using profile::KeyType;
using profile::ProfileKey;
using Severity = ProfileFinding::Severity;

// Letter case ignored.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    // Edit distance kept in one row: row[j] holds the distance from a's first i characters to b's
    // first j, and diagonal carries the previous row's row[j-1]. "Colums" to "Columns" is 1, one
    // insertion.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = asciiLower(a[i - 1]) == asciiLower(b[j - 1]);
            // The three terms are deletion, insertion and substitution, and a substitution costs
            // nothing when the letters match ignoring case.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "Source12" -> ("Source", 12) for the numbered sections; nothing otherwise.
std::optional<std::pair<std::string_view, int>> numberedSection(const std::string& section)
{
    for (std::string_view prefix : {profile::kSourcePrefix, profile::kPlayerPrefix, profile::kOutput}) {
        // The prefix is matched ignoring case and needs at least one character after it, so digits
        // below is never empty.
        if (section.size() <= prefix.size() || !equalNoCase(std::string_view(section).substr(0, prefix.size()), prefix))
            continue;
        const std::string digits = section.substr(prefix.size());
        // Digits only and no leading zero, so "Source03" and "Source0" are not numbered sections.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0')
            continue;
        // Output is numbered from 2, so [Output1] matches neither a numbered nor a known section
        // and is reported as unknown. When parseIntegerText gives nothing, the prefix is skipped.
        if (auto n = parseIntegerText(digits); n && *n > (prefix == profile::kOutput ? 1 : 0))
            return std::pair{prefix, *n};
    }
    return std::nullopt;
}

// The section of the key table a section of the file belongs to ("Output",
// or "Source" for Source3); empty for an unknown one.
std::string_view tableSection(const std::string& section)
{
    if (auto numbered = numberedSection(section))
        return numbered->first;
    for (std::string_view known : {profile::kOutput, profile::kMain, profile::kPlayers, profile::kSources,
                                   profile::kMonitor})
        if (equalNoCase(section, known))
            return known;
    return {};
}

const ProfileKey* findKey(std::string_view section, const std::string& name)
{
    for (const ProfileKey& k : profile::allKeys())
        if (k.section == section && equalNoCase(k.name, name))
            return &k;
    return nullptr;
}

std::string where(const std::string& section, const std::string& key, const std::string& value)
{
    return "[" + section + "] " + key + "=" + value + ": ";
}

// What is wrong with the encoder options, or "".
std::string formatProblem(const std::string& text)
{
    auto settings = media::EncoderOutputSettings::parse(text);
    // Parse errors come first. The encoder and container names are then looked up in the linked
    // FFmpeg libraries, and an empty name is not looked up.
    if (!settings)
        return settings.error();
    if (!settings.value().videoCodec.empty() && !avcodec_find_encoder_by_name(settings.value().videoCodec.c_str()))
        return "no video encoder is called " + settings.value().videoCodec;
    if (!settings.value().audioCodec.empty() && !avcodec_find_encoder_by_name(settings.value().audioCodec.c_str()))
        return "no audio encoder is called " + settings.value().audioCodec;
    if (!settings.value().format.empty() && !av_guess_format(settings.value().format.c_str(), nullptr, nullptr))
        return "no container format is called " + settings.value().format;
    return {};
}

// What is wrong with an output URL, or "".
std::string outputUrlProblem(const std::string& url)
{
    const std::string used = outputUrlAsUsed(url);
    if (isHttpOutput(used)) {
        const Status ok = checkHttpOutputUrl(used);
        return ok ? std::string() : ok.error();
    }
    // Any other URL with a scheme needs a protocol FFmpeg knows; text without "://" is taken as a
    // file path and passes.
    if (used.find("://") != std::string::npos && !avio_find_protocol_name(used.c_str()))
        return "the media libraries know no protocol for it";
    return {};
}

// The value of one key against its type; "" when it is what the key takes.
std::string valueProblem(const ProfileKey& k, const std::string& value)
{
    if (value.empty())
        return {}; // the empty text: the key's default
    switch (k.type) {
    case KeyType::Number: {
        const auto n = parseIntegerText(value);
        if (!n)
            return "not a number (write digits only, no unit)";
        if (*n < k.min || *n > k.max) {
            // A max of INT32_MAX means there is no upper bound, so only the minimum is named.
            if (k.max == INT32_MAX)
                return "must be at least " + integerText(k.min);
            return "must be " + integerText(k.min) + " to " + integerText(k.max);
        }
        return {};
    }
    case KeyType::Flag:
        return value == "0" || value == "1" ? std::string() : "takes 0 (off) or 1 (on)";
    case KeyType::Colour:
        if (auto c = StringToColor(value); !c)
            return c.error();
        return {};
    case KeyType::Options:
        return formatProblem(value);
    case KeyType::Address:
        if (auto a = parseListenAddress(value); !a)
            return a.error();
        return {};
    case KeyType::Url:
        // URLs are checked only in the Output table, which also covers [Output2] and above; URL
        // keys elsewhere pass.
        return k.section == profile::kOutput ? outputUrlProblem(value) : std::string();
    case KeyType::Placement:
        return equalNoCase(value, profile::kGridLayout)
                   ? std::string()
                   : "takes " + std::string(profile::kGridLayout) + " (one cell per player, row by row) or nothing";
    case KeyType::Language:
        return profile::isLanguageCode(value) ? std::string()
                   : "takes a language code of three small letters (ISO 639-2), such as eng";
    case KeyType::Text:
        // Free text is never refused.
        break;
    }
    return {};
}

// A player's number and its cells, columns left to right and rows top to bottom, with both ends
// included.
struct Cells {
    int n;
    std::int32_t left, top, right, bottom;
};

} // namespace

std::string nearestName(const std::string& name, const std::vector<std::string>& known)
{
    std::string best;
    // A match must lie within max(2, size/3) edits: 2 for "Colums" (6 letters), 4 for a 12-letter
    // name. The strict < keeps the first of equally near names, and an empty list gives "".
    std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
    for (const std::string& k : known) {
        const std::size_t d = editDistance(name, k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

bool hasErrors(const std::vector<ProfileFinding>& findings)
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const ProfileFinding& f) { return f.severity == Severity::Error; });
}

std::vector<ProfileFinding> checkProfile(const TMemIniFile& ini, const std::string& instanceName)
{
    std::vector<ProfileFinding> found;
    // Findings keep the order in which the checks run.
    const auto error = [&](std::string text) { found.push_back({Severity::Error, std::move(text)}); };
    const auto warning = [&](std::string text) { found.push_back({Severity::Warning, std::move(text)}); };
    const ProfileSettings s = readProfile(ini);

    // Suggestions for unknown sections; Source1 and Player1 stand for the numbered ones.
    const std::vector<std::string> sectionNames{std::string(profile::kOutput), std::string(profile::kMain),
                                                std::string(profile::kPlayers), std::string(profile::kSources),
                                                std::string(profile::kMonitor), "Source1", "Player1"};
    for (const std::string& section : ini.ReadSections()) {
        const std::string_view table = tableSection(section);
        // The keys of an unknown section are not checked.
        if (table.empty()) {
            const std::string near = nearestName(section, sectionNames);
            error("[" + section + "]: unknown section" + (near.empty() ? "" : ", did you mean [" + near + "]?"));
            continue;
        }
        const auto numbered = numberedSection(section);
        // A further output takes a URL and a Format; the picture is the wall's.
        const bool furtherOutput = numbered && numbered->first == profile::kOutput;
        // The keys a further output takes; any other Output key in such a section is reported as
        // unknown.
        const auto furtherOutputKey = [&](const ProfileKey* k) {
            return k->name == profile::key::OutputURL.name || k->name == profile::key::Format.name ||
                   k->name == profile::key::Recording.name;
        };
        if (furtherOutput) {
            // These are only warnings, and the section's keys are still checked below.
            if (numbered->second > profile::kMaxOutputs)
                warning("[" + section + "]: not used, the outputs go up to [Output" +
                        integerText(profile::kMaxOutputs) + "]");
            else if (ini.ReadString(section, profile::key::OutputURL.name, "").empty())
                warning("[" + section + "]: not used, it has no URL");
        } else if (numbered) {
            // Only Source and Player sections reach this branch, since further outputs were
            // handled above; a number above the count is unused.
            const int count = numbered->first == profile::kSourcePrefix ? s.sourcesCount : s.playersCount;
            if (numbered->second > count)
                warning("[" + section + "]: not used, " + std::string(numbered->first) + "s Count is " +
                        integerText(count));
        }
        std::vector<std::string> keyNames;
        // Suggestions come only from the same table, and for a further output only from its three
        // keys.
        for (const ProfileKey& k : profile::allKeys())
            if (k.section == table && (!furtherOutput || furtherOutputKey(&k)))
                keyNames.emplace_back(k.name);
        for (const std::string& name : ini.ReadSection(section)) {
            const ProfileKey* k = findKey(table, name);
            if (furtherOutput && k && !furtherOutputKey(k))
                k = nullptr;
            const std::string value = ini.ReadString(section, name, "");
            if (!k) {
                const std::string near = nearestName(name, keyNames);
                error("[" + section + "] " + name + ": unknown key" + (near.empty() ? "" : ", did you mean " + near + "?"));
                continue;
            }
            if (const std::string problem = valueProblem(*k, value); !problem.empty())
                error(where(section, name, value) + problem);
        }
    }

    // s.outputUrl comes from readProfile, so this is the URL as a start reads it.
    if (s.outputUrl.empty())
        error("[Output] URL: missing, the stream has nowhere to go");
    // Capped at kMaxPlayersCount, so an oversized Sources Count gives no warnings for missing
    // sections beyond the cap.
    for (int k = 1; k <= std::min(s.sourcesCount, profile::kMaxPlayersCount); ++k)
        if (!ini.SectionExists(profile::sourceSection(k)))
            warning("[" + profile::sourceSection(k) + "]: missing, Sources Count is " + integerText(s.sourcesCount) +
                    " (a player given this source shows nothing)");

    // The wall: every player's cells inside it, and which are drawn over others.
    const std::string layout = ini.ReadString(profile::kPlayers, profile::key::Layout.name, "");
    // Layout=Grid written in the file but not in force, as readProfile decided, is only a warning.
    if (equalNoCase(layout, profile::kGridLayout) && !s.gridLayout)
        warning("[Players] Layout=" + layout + ": not used, the profile gives [PlayerN] sections");
    std::vector<Cells> placed;
    for (int n = 1; n <= static_cast<int>(s.players.size()); ++n) {
        const std::string section = profile::playerSection(n);
        const std::string label = s.gridLayout ? "[Players] Layout=" + layout + ", player " + integerText(n)
                                               : "[" + section + "]";
        // With a grid layout the cells come from the grid, so no [PlayerN] section is needed.
        if (!s.gridLayout && !ini.SectionExists(section)) {
            error(label + ": missing, Players Count is " + integerText(s.playersCount) +
                  " (the player would sit outside the picture)");
            continue;
        }
        const PlayerCells& c = s.players[static_cast<size_t>(n - 1)];
        const Cells cells{n, c.sizeLeft, c.sizeTop, c.right, c.bottom};
        // Cells are counted from 0 with both ends included, so a wall of 4 columns takes right
        // values 0 to 3.
        if (cells.left < 0 || cells.top < 0 || cells.right < cells.left || cells.bottom < cells.top ||
            cells.right >= s.columns || cells.bottom >= s.rows) {
            error(label + ": columns " + integerText(cells.left) + " to " + integerText(cells.right) + " and rows " +
                  integerText(cells.top) + " to " + integerText(cells.bottom) + " are not inside the wall of " +
                  integerText(s.columns) + " x " + integerText(s.rows) + " cells (counted from 0)");
            continue;
        }
        for (const Cells& o : placed)
            if (cells.left <= o.right && o.left <= cells.right && cells.top <= o.bottom && o.top <= cells.bottom)
                warning(label + ": drawn over [" + profile::playerSection(o.n) + "], their cells overlap");
        // Only players that lie inside the wall are kept for the overlap test.
        placed.push_back(cells);
    }
    // What a start refuses besides, once the keys themselves are right.
    if (!hasErrors(found))
        if (auto ok = MosaicPlan::check(s, instanceName); !ok)
            error(ok.error());
    return found;
}

} // namespace tv
