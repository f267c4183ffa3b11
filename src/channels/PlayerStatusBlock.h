#pragma once
// PlayerStatusBlock: what a Player knows about its source and tells the
// engine, in a small named shared-memory block beside its frame channel
// (frame channel name + "Status", e.g. "MFile0Status"). The engine creates it
// with the channels, before the Player starts, writes the header and its
// wishes, and removes it with them; the Player opens it at start-up (a
// Player without one works as before, telling nothing). Successive Players of
// one channel write the same block: the counters go on counting.
//
// Layout, version 2: a 4096-byte block of little-endian 64-bit words, each
// naturally aligned and read and written whole as a lock-free atomic.
//
//   word  byte  field                              written by
//   0     0     magic "TVST" (low 32 bits) | version << 32      engine, at creation
//   1     8     engine flags (kDecodeSoundForMeter)              engine, at creation
//   2     16    process id of the Player writing now             Player, start-up
//   3     24    source state (SourceState)                       Player, main thread
//   4     32    successful opens                                 Player, main thread
//   5     40    failed opens                                     Player, main thread
//   6     48    bytes received from the source                   Player, main thread
//   7     56    decode errors                                    Player, main thread
//   8     64    pictures written to the frame channel            Player, frame hook
//   9     72    time of the last picture written                 Player, frame hook
//   10    80    time of the last picture unlike its predecessor  Player, video thread
//   11    88    time of the last picture that was not black      Player, video thread
//   12    96    time of the last sound decoded                   Player, audio thread
//   13    104   time of the last sound above kSilenceDbfs        Player, audio thread
//   14    112   peak level: left (bits 0-15), right (16-31),
//                 update count (32-63)                           Player, audio thread
//   15    120   sample frames of sound decoded                   Player, audio thread
//   16    128   pictures decoded and filtered                    Player, main thread
//   17    136   pictures the Player dropped as late              Player, main thread
//   18    144   picture ring: slots (bits 0-7), bytes of one
//                 picture (8-63); 0: no ring                     Player, frame hook
//   19    152   sequence number of the newest picture written    Player, frame hook
//   24    192   ring slot 0: sequence number (0: being written)  Player, frame hook
//   25    200     its source time, microseconds                  Player, frame hook
//   26    208     arrival of its first packet, microseconds      Player, frame hook
//   27    216     decoded, microseconds                          Player, frame hook
//   28    224     written, microseconds                          Player, frame hook
//   30..  240   ring slots 1 to 7, six words each as slot 0
//
// The picture ring: the frame channel keeps the newest picture at offset 0
// as it always has; behind it, slot i of the ring holds a picture at offset
// (i + 1) * bytes, picture number n in slot (n - 1) % slots, so that a reader
// that woke late still finds the pictures it has not shown. A slot's
// sequence word is 0 while its picture is written and the picture's number
// once it is complete: a reader that finds the same number before and after
// its copy has the whole picture.
//
// Times are milliseconds of the system-wide monotonic clock (CLOCK_MONOTONIC,
// the same in every process), 0 for "never". Peaks are linear, 0 to 32767,
// the largest sample of each channel over the last kPeakWindowMs or so.
//
// Apart from the ring's slots (see above), no sequence counter: every value fits one word and is written with one
// store (the two channels' peaks share a word), and no reader needs two words
// to agree, so a read can never be torn; counters only grow and times only
// move forward, whichever Player writes. A block whose magic or version is not
// this one's is refused by the Player (it then tells nothing).
//
// Owns the mapping. Any thread of either process may read; each field has the
// one writer named above.

#include "platform/Result.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tv {

class PlayerStatusBlock {
public:
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::uint32_t kMagic = 0x54535654;   // "TVST" in memory order
    static constexpr std::uint32_t kVersion = 2;
    // Pictures the ring holds at most, behind the newest at offset 0.
    static constexpr int kRingSlots = 8;
    static constexpr const char* kNameSuffix = "Status";
    // Sound at or below this peak level counts as silence.
    static constexpr double kSilenceDbfs = -60.0;
    // The peak published is the largest of this long (up to twice as long).
    static constexpr int kPeakWindowMs = 50;
    static constexpr std::uint16_t kFullScale = 32767;

    // Engine flags.
    static constexpr std::uint64_t kDecodeSoundForMeter = 1;

    enum class SourceState : std::uint64_t {
        None = 0,        // no Player has written yet
        Opening = 1,     // an open is under way
        Playing = 2,     // the source is open and decoding
        OpenFailed = 3,  // the last open failed; it is tried again
        Ended = 4,       // the source ended; it is opened again
        Stopped = 5,     // reading stopped (an error, no data); it is opened again
        Closing = 6,     // the Player was told to close
    };

    struct Level {
        std::uint16_t left = 0, right = 0;
        std::uint32_t updates = 0;
    };

    // Everything at once, as a reader sees it.
    struct Reading {
        std::uint64_t engineFlags = 0;
        std::int64_t writerPid = 0;
        SourceState state = SourceState::None;
        std::uint64_t opens = 0, openFailures = 0;
        std::uint64_t bytesReceived = 0, decodeErrors = 0;
        std::uint64_t pictures = 0;
        std::int64_t lastPictureMs = 0, lastChangeMs = 0, lastLightMs = 0;
        std::int64_t lastSoundMs = 0, lastLoudMs = 0;
        Level level;
        std::uint64_t soundFrames = 0;
        std::uint64_t picturesDecoded = 0, picturesLate = 0;
    };

    // A picture's times, microseconds of the monotonic clock (0: unknown),
    // and its time in the source.
    struct PictureTimes {
        std::int64_t sourceUs = 0;
        std::int64_t arrivalUs = 0;
        std::int64_t decodedUs = 0;
        std::int64_t writtenUs = 0;
    };
    struct RingLayout {
        int count = 0;   // slots
        std::uint64_t pictureBytes = 0;
    };
    struct SlotReading {
        std::uint64_t sequence = 0;   // 0: empty or being written
        PictureTimes times;
    };

    static std::string blockName(const std::string& frameChannelName);
    // The monotonic clock in milliseconds, as the block's times count.
    static std::int64_t nowMs();
    static std::int64_t nowUs();
    // A peak (0 .. 32767) in dBFS; -inf for 0.
    static double peakDbfs(std::uint16_t peak);
    // The peak above which sound is not silence.
    static std::uint16_t silencePeak();

    // Engine: creates the block (a leftover of an earlier run is reused and
    // cleared), header and flags written.
    static Result<std::unique_ptr<PlayerStatusBlock>> create(const std::string& frameChannelName,
                                                             std::uint64_t engineFlags);
    // Player: opens the block of its frame channel; null when there is none;
    // an error when it cannot be mapped or is not of this layout.
    static Result<std::unique_ptr<PlayerStatusBlock>> open(const std::string& frameChannelName);

    // Engine: removes the name (the mapping stays).
    void unlink();
    // The most pictures a second any source can give; more is a block that
    // makes no sense.
    static constexpr std::uint64_t kMostPicturesPerSecond = 1000;
    // How far a time in the block may lie ahead of the reader's clock.
    static constexpr std::int64_t kClockSlackMs = 1000;

    // Engine: what makes a reading nonsense, read at nowMs, against the
    // previous reading `before` read at beforeMs (0: none): a source state
    // this layout does not have, a time ahead of the clock, a peak above full
    // scale, a counter that went back (but for a block reset to zero) or
    // pictures faster than kMostPicturesPerSecond. Empty when it makes sense.
    static std::string nonsense(const Reading& r, std::int64_t nowMs, const Reading& before, std::int64_t beforeMs);
    // Engine: every word the Player writes back to zero (header and flags
    // kept), for a block that made no sense.
    void reset();

    // Engine: whether the block is as it made it (see SharedMemory::intact);
    // renew() puts a new one, header and flags written, in its place.
    bool intact(std::string* why = nullptr) const { return block_.intact(why); }
    Status renew();
    const std::string& name() const { return name_; }

    // Player.
    void setWriter(std::int64_t pid);
    void setSourceState(SourceState state);
    void addOpen();
    void addOpenFailure();
    void addReceived(std::uint64_t bytes, std::uint64_t decodeErrors);
    void notePicture(std::int64_t nowMs);
    // A decoded picture looked at: unlike the last different one, not black.
    void notePictureContent(bool changed, bool light, std::int64_t nowMs);
    // One chunk of sound: the peaks over the window, the sample frames.
    void noteSound(std::uint16_t peakLeft, std::uint16_t peakRight, bool loud, std::uint64_t frames,
                   std::int64_t nowMs);
    void addDecoded(std::uint64_t pictures, std::uint64_t late);
    // The ring's shape, before the first picture in it.
    void setRing(RingLayout layout);
    // A slot's picture is about to be written (its sequence word goes to 0),
    // and has been (the times, then the sequence number).
    void beginSlot(int slot);
    void endSlot(int slot, std::uint64_t sequence, const PictureTimes& times);
    void setNewest(std::uint64_t sequence);

    // Engine: the ring as the Player wrote it, one slot, and a slot's
    // sequence word alone (to check a copy).
    RingLayout ring() const;
    SlotReading slot(int slot) const;
    std::uint64_t slotSequence(int slot) const;
    std::uint64_t newest() const;

    // Any side.
    std::uint64_t engineFlags() const;
    Level level() const;
    std::int64_t lastSoundMs() const;
    Reading read() const;

private:
    enum SlotField : int { kSlotSequence, kSlotSource, kSlotArrival, kSlotDecoded, kSlotWritten, kSlotWords = 6 };
    enum Word : std::size_t {
        kHeader, kEngineFlags, kWriterPid, kState, kOpens, kOpenFailures, kBytes, kDecodeErrors,
        kPictures, kLastPicture, kLastChange, kLastLight, kLastSound, kLastLoud, kLevel, kSoundFrames,
        kDecoded, kLate, kRing, kNewest,
        kSlot0 = 24,
        kWords = kSlot0 + kRingSlots * kSlotWords
    };
    static Word slotWord(int slot, SlotField field) { return static_cast<Word>(kSlot0 + slot * kSlotWords + field); }
    static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free, "the block needs lock-free 64-bit words");
    static_assert(kWords * sizeof(std::uint64_t) <= kBlockSize);

    PlayerStatusBlock(platform::SharedMemory block, std::string name);
    void writeHeader(std::uint64_t engineFlags);
    std::atomic_ref<std::uint64_t> word(Word w) const;
    std::uint64_t load(Word w) const { return word(w).load(std::memory_order_acquire); }
    void store(Word w, std::uint64_t v) { word(w).store(v, std::memory_order_release); }
    void add(Word w, std::uint64_t v) { word(w).fetch_add(v, std::memory_order_acq_rel); }

    platform::SharedMemory block_;
    std::string name_;
    std::uint64_t flags_ = 0; // the engine's, kept for renew()
};

} // namespace tv
