/*
 * Maps a named status block and accesses its fixed 64-bit words through atomic_ref, with acquire
 * loads and release stores, so the engine and Player processes share it without locks. The engine
 * creates or reuses the block and writes zeros, flags and header. The Player opens it and checks
 * the magic and version before using it. Counters grow by fetch_add and times and states are
 * single stores. Ring slots follow a begin/end order whose sequence word tells a reader whether a
 * slot's picture and times belong together. nonsense() lets the engine judge a reading against the
 * previous one before trusting it.
 */
#include "channels/PlayerStatusBlock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace tv {

std::string PlayerStatusBlock::blockName(const std::string& frameChannelName)
{
    // Example: the channel "MFile0" gives the block "MFile0Status".
    return frameChannelName + kNameSuffix;
}

std::int64_t PlayerStatusBlock::nowMs()
{
    // steady_clock is CLOCK_MONOTONIC on Linux: one clock for every process.
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t PlayerStatusBlock::nowUs()
{
    using namespace std::chrono;
    // The same steady_clock as nowMs, in microseconds; the ring's PictureTimes count in these
    // units.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

double PlayerStatusBlock::peakDbfs(std::uint16_t peak)
{
    if (peak == 0)
        return -std::numeric_limits<double>::infinity();
    // Full scale is taken as 32768. Example: a peak of 16384 gives 20 * log10(0.5), about -6.02
    // dBFS, and 32767 gives just below 0.
    return 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
}

std::uint16_t PlayerStatusBlock::silencePeak()
{
    // This is the inverse of peakDbfs at kSilenceDbfs: -60 dB gives 32768 * 0.001 = 32.768, which
    // rounds to 33.
    return static_cast<std::uint16_t>(std::lround(32768.0 * std::pow(10.0, kSilenceDbfs / 20.0)));
}

PlayerStatusBlock::PlayerStatusBlock(platform::SharedMemory block, std::string name)
    : block_(std::move(block)), name_(std::move(name))
{
}

std::atomic_ref<std::uint64_t> PlayerStatusBlock::word(Word w) const
{
    // The mapping is treated as an array of 64-bit words, so word w lies at byte 8 * w; the
    // static_assert on kWords keeps every index inside kBlockSize.
    return std::atomic_ref<std::uint64_t>(reinterpret_cast<std::uint64_t*>(block_.data())[w]);
}

Result<std::unique_ptr<PlayerStatusBlock>> PlayerStatusBlock::create(const std::string& frameChannelName,
                                                                     std::uint64_t engineFlags)
{
    const std::string name = blockName(frameChannelName);
    // A block of the same name left by an earlier run is opened instead of failing; writeHeader
    // then clears it.
    auto mapped = platform::SharedMemory::createOrOpen(name, kBlockSize);
    if (!mapped)
        return fail(mapped.error());
    std::unique_ptr<PlayerStatusBlock> b(new PlayerStatusBlock(std::move(mapped).value(), name));
    b->writeHeader(engineFlags);
    return b;
}

void PlayerStatusBlock::writeHeader(std::uint64_t engineFlags)
{
    // A leftover of an earlier run says nothing about this one. No Player
    // maps the block yet: the words are written before any starts.
    for (std::size_t w = kEngineFlags; w < kWords; ++w)
        store(static_cast<Word>(w), 0);
    // The flags are kept so that renew() can write the same ones into the new mapping.
    flags_ = engineFlags;
    store(kEngineFlags, engineFlags);
    // The header is stored last with release. A Player whose acquire load sees this magic and
    // version therefore also sees the cleared words and the flags. Example: version 2 puts 2 in
    // the high 32 bits.
    store(kHeader, std::uint64_t{kMagic} | (std::uint64_t{kVersion} << 32));
}

void PlayerStatusBlock::reset()
{
    // This starts after kEngineFlags, so the header and flags survive and open() still accepts the
    // block.
    for (std::size_t w = kWriterPid; w < kWords; ++w)
        store(static_cast<Word>(w), 0);
}

std::string PlayerStatusBlock::nonsense(const Reading& r, std::int64_t now, const Reading& before,
                                        std::int64_t beforeMs)
{
    // Any value from 7 up lies beyond Closing (6), the last state this layout has.
    if (static_cast<std::uint64_t>(r.state) > static_cast<std::uint64_t>(SourceState::Closing))
        return "source state " + std::to_string(static_cast<std::uint64_t>(r.state));
    const std::pair<const char*, std::int64_t> times[] = {
        {"last picture", r.lastPictureMs}, {"last change", r.lastChangeMs}, {"last light picture", r.lastLightMs},
        {"last sound", r.lastSoundMs},     {"last loud sound", r.lastLoudMs},
    };
    // 0 ("never") passes. Example: when the clock reads 5000, a time of 6000 passes and 6001 is
    // nonsense; a time below -1000 is nonsense too.
    for (const auto& [what, ms] : times)
        if (ms < -kClockSlackMs || ms > now + kClockSlackMs)
            return std::string(what) + " time " + std::to_string(ms) + " ms, the clock reads " + std::to_string(now);
    if (r.level.left > kFullScale || r.level.right > kFullScale)
        return "peak level above full scale";
    // Without a previous reading only the checks on the single reading above apply.
    if (beforeMs <= 0)
        return {};
    const std::pair<const char*, std::pair<std::uint64_t, std::uint64_t>> counters[] = {
        {"pictures", {before.pictures, r.pictures}},
        {"opens", {before.opens, r.opens}},
        {"failed opens", {before.openFailures, r.openFailures}},
        {"bytes received", {before.bytesReceived, r.bytesReceived}},
        {"decode errors", {before.decodeErrors, r.decodeErrors}},
        {"sound frames", {before.soundFrames, r.soundFrames}},
        {"pictures decoded", {before.picturesDecoded, r.picturesDecoded}},
        {"late pictures", {before.picturesLate, r.picturesLate}},
    };
    // When pictures, opens, failed opens and bytes are all zero, the block is taken to have been
    // reset (reset() or renew()), so counters lower than before are accepted.
    const bool zeroed = r.pictures == 0 && r.opens == 0 && r.openFailures == 0 && r.bytesReceived == 0;
    for (const auto& [what, values] : counters)
        if (values.second < values.first && !zeroed)
            return std::string(what) + " went back from " + std::to_string(values.first) + " to " +
                   std::to_string(values.second);
    // Clamping to at least 1 ms keeps the allowance positive when the two readings share a
    // millisecond. Example: 500 ms allows 1000 * 500 / 1000 + 1 = 501 pictures, so 502 is
    // nonsense.
    const std::int64_t elapsed = std::max<std::int64_t>(now - beforeMs, 1);
    if (r.pictures > before.pictures &&
        (r.pictures - before.pictures) > kMostPicturesPerSecond * static_cast<std::uint64_t>(elapsed) / 1000 + 1)
        return std::to_string(r.pictures - before.pictures) + " pictures in " + std::to_string(elapsed) + " ms";
    return {};
}

Status PlayerStatusBlock::renew()
{
    // A failure of the platform renew is returned as it is; only a new mapping gets its header and
    // flags written again.
    if (auto s = block_.renew(); !s)
        return s;
    writeHeader(flags_);
    return {};
}

Result<std::unique_ptr<PlayerStatusBlock>> PlayerStatusBlock::open(const std::string& frameChannelName)
{
    const std::string name = blockName(frameChannelName);
    auto mapped = platform::SharedMemory::openExisting(name, kBlockSize);
    if (!mapped)
        return fail("Status block " + name + ": " + mapped.error());
    // Success with no mapping means the block does not exist: a null pointer, not an error, so the
    // Player works on without telling anything.
    if (!mapped.value())
        return std::unique_ptr<PlayerStatusBlock>();
    std::unique_ptr<PlayerStatusBlock> b(new PlayerStatusBlock(std::move(*mapped.value()), name));
    const std::uint64_t header = b->load(kHeader);
    // The low 32 bits hold the magic and the high 32 bits the layout version, as writeHeader packs
    // them.
    if ((header & 0xffffffffu) != kMagic)
        return fail("Status block " + name + " is not a status block; the Player tells the engine nothing");
    if ((header >> 32) != kVersion)
        return fail("Status block " + name + " has layout version " + std::to_string(header >> 32) + ", not " +
                    std::to_string(kVersion) + "; the Player tells the engine nothing");
    return b;
}

void PlayerStatusBlock::unlink()
{
    platform::SharedMemory::unlink(name_);
}

void PlayerStatusBlock::setWriter(std::int64_t pid) { store(kWriterPid, static_cast<std::uint64_t>(pid)); }

void PlayerStatusBlock::setSourceState(SourceState state) { store(kState, static_cast<std::uint64_t>(state)); }

void PlayerStatusBlock::addOpen() { add(kOpens, 1); }

void PlayerStatusBlock::addOpenFailure() { add(kOpenFailures, 1); }

void PlayerStatusBlock::addReceived(std::uint64_t bytes, std::uint64_t decodeErrors)
{
    if (bytes)
        add(kBytes, bytes);
    if (decodeErrors)
        add(kDecodeErrors, decodeErrors);
}

void PlayerStatusBlock::notePicture(std::int64_t now)
{
    add(kPictures, 1);
    // The counter is incremented before the time is stored.
    store(kLastPicture, static_cast<std::uint64_t>(now));
}

void PlayerStatusBlock::notePictureContent(bool changed, bool light, std::int64_t now)
{
    if (changed)
        store(kLastChange, static_cast<std::uint64_t>(now));
    if (light)
        store(kLastLight, static_cast<std::uint64_t>(now));
}

void PlayerStatusBlock::noteSound(std::uint16_t peakLeft, std::uint16_t peakRight, bool loud, std::uint64_t frames,
                                  std::int64_t now)
{
    const Level old = level();
    // The peaks are clamped to 32767. The update count comes from a load and then a store, not an
    // atomic add, so it holds only with the single writer the layout names. At 2^32 - 1 the
    // unsigned addition wraps it to 0.
    const std::uint64_t packed = std::uint64_t{std::min(peakLeft, kFullScale)} |
                                 (std::uint64_t{std::min(peakRight, kFullScale)} << 16) |
                                 (std::uint64_t{old.updates + 1u} << 32);
    store(kLevel, packed);
    add(kSoundFrames, frames);
    store(kLastSound, static_cast<std::uint64_t>(now));
    if (loud)
        store(kLastLoud, static_cast<std::uint64_t>(now));
}

std::uint64_t PlayerStatusBlock::engineFlags() const { return load(kEngineFlags); }

PlayerStatusBlock::Level PlayerStatusBlock::level() const
{
    const std::uint64_t v = load(kLevel);
    // This unpacks the word as noteSound packs it: left in bits 0-15, right in bits 16-31, count
    // in bits 32-63.
    return Level{static_cast<std::uint16_t>(v & 0xffff), static_cast<std::uint16_t>((v >> 16) & 0xffff),
                 static_cast<std::uint32_t>(v >> 32)};
}

std::int64_t PlayerStatusBlock::lastSoundMs() const { return static_cast<std::int64_t>(load(kLastSound)); }

PlayerStatusBlock::Reading PlayerStatusBlock::read() const
{
    // Each word is loaded on its own, so fields may come from different moments; no two of them
    // are required to agree.
    Reading r;
    r.engineFlags = load(kEngineFlags);
    r.writerPid = static_cast<std::int64_t>(load(kWriterPid));
    r.state = static_cast<SourceState>(load(kState));
    r.opens = load(kOpens);
    r.openFailures = load(kOpenFailures);
    r.bytesReceived = load(kBytes);
    r.decodeErrors = load(kDecodeErrors);
    r.pictures = load(kPictures);
    r.lastPictureMs = static_cast<std::int64_t>(load(kLastPicture));
    r.lastChangeMs = static_cast<std::int64_t>(load(kLastChange));
    r.lastLightMs = static_cast<std::int64_t>(load(kLastLight));
    r.lastSoundMs = static_cast<std::int64_t>(load(kLastSound));
    r.lastLoudMs = static_cast<std::int64_t>(load(kLastLoud));
    r.level = level();
    r.soundFrames = load(kSoundFrames);
    r.picturesDecoded = load(kDecoded);
    r.picturesLate = load(kLate);
    return r;
}

void PlayerStatusBlock::addDecoded(std::uint64_t pictures, std::uint64_t late)
{
    if (pictures)
        add(kDecoded, pictures);
    if (late)
        add(kLate, late);
}

void PlayerStatusBlock::setRing(RingLayout layout)
{
    // A count of 0 stores a whole zero word, meaning no ring, whatever the byte size. Example: 2
    // slots of 1 MiB store 2 | (1048576 << 8).
    const int slotCount = std::clamp(layout.count, 0, kRingSlots);
    store(kRing, slotCount == 0 ? 0 : static_cast<std::uint64_t>(slotCount) | (layout.pictureBytes << 8));
}

PlayerStatusBlock::RingLayout PlayerStatusBlock::ring() const
{
    const std::uint64_t v = load(kRing);
    // Another process wrote it: a slot count beyond the layout's is no ring.
    const int slotCount = static_cast<int>(v & 0xff);
    if (slotCount > kRingSlots)
        return {};
    return RingLayout{slotCount, v >> 8};
}

void PlayerStatusBlock::beginSlot(int slot)
{
    if (slot < 0 || slot >= kRingSlots)
        return;
    // A slot outside 0..7 has no words and is ignored, here and in endSlot.
    word(slotWord(slot, kSlotSequence)).store(0, std::memory_order_relaxed);
    // The picture's bytes are written after the word says "being written".
    std::atomic_thread_fence(std::memory_order_release);
}

void PlayerStatusBlock::endSlot(int slot, std::uint64_t sequence, const PictureTimes& times)
{
    if (slot < 0 || slot >= kRingSlots)
        return;
    // The times are stored before the sequence word, so a reader whose acquire load sees the new
    // number also sees these times.
    store(slotWord(slot, kSlotSource), static_cast<std::uint64_t>(times.sourceUs));
    store(slotWord(slot, kSlotArrival), static_cast<std::uint64_t>(times.arrivalUs));
    store(slotWord(slot, kSlotDecoded), static_cast<std::uint64_t>(times.decodedUs));
    store(slotWord(slot, kSlotWritten), static_cast<std::uint64_t>(times.writtenUs));
    store(slotWord(slot, kSlotSequence), sequence);
}

void PlayerStatusBlock::setNewest(std::uint64_t sequence) { store(kNewest, sequence); }

std::uint64_t PlayerStatusBlock::newest() const { return load(kNewest); }

PlayerStatusBlock::SlotReading PlayerStatusBlock::slot(int slot) const
{
    SlotReading r;
    if (slot < 0 || slot >= kRingSlots)
        return r;
    // The sequence is read before and after the times. A mismatch yields 0, so the caller treats
    // the slot as being written.
    r.sequence = load(slotWord(slot, kSlotSequence));
    r.times.sourceUs = static_cast<std::int64_t>(load(slotWord(slot, kSlotSource)));
    r.times.arrivalUs = static_cast<std::int64_t>(load(slotWord(slot, kSlotArrival)));
    r.times.decodedUs = static_cast<std::int64_t>(load(slotWord(slot, kSlotDecoded)));
    r.times.writtenUs = static_cast<std::int64_t>(load(slotWord(slot, kSlotWritten)));
    // Times that changed under the reading belong to a newer picture.
    if (load(slotWord(slot, kSlotSequence)) != r.sequence)
        r.sequence = 0;
    return r;
}

std::uint64_t PlayerStatusBlock::slotSequence(int slot) const
{
    // 0 for a slot out of range, a number no complete picture has, since numbering starts at 1.
    if (slot < 0 || slot >= kRingSlots)
        return 0;
    return load(slotWord(slot, kSlotSequence));
}

} // namespace tv
