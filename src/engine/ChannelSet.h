#pragma once
// ChannelSet: the frame and audio channels of one run's players. Player i's
// frame channel is created (not opened) as "MFile" + instance name + i and
// its audio channel as "AMFile" + instance name + i, each tagged i, and its
// status block (what the Player tells of its source) beside the frame
// channel; a leftover of an earlier run of the same instance is reused. removeAll()
// closes every channel and removes its name, so nothing outlives the run.
// Every change is published for the emergency stop.
//
// Owned by the engine; its thread only. The channel objects are shared with
// the encoder's inputs, which may still read them after removeAll().

#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv {

class PlayerStatusBlock;
class TAudioShare;
class TShareFileMap;

class ChannelSet {
public:
    static constexpr const char* kFrameChannelPrefix = "MFile";
    static constexpr const char* kAudioChannelPrefix = "AMFile";

    ChannelSet() = default;
    ~ChannelSet();
    ChannelSet(const ChannelSet&) = delete;
    ChannelSet& operator=(const ChannelSet&) = delete;

    static std::string frameChannelName(const std::string& instance, int player);

    // Creates the channels of players 0 .. count - 1, the status blocks with
    // `statusFlags` (PlayerStatusBlock's engine flags). On an error, the
    // channels made so far stay (removeAll() takes them away).
    Status create(const std::string& instance, int count, std::uint64_t statusFlags = 0);
    void removeAll();

    // Puts new blocks in place of those of player `player` that are no longer
    // as this set made them (cut short, removed or replaced by another
    // process): one line per block made anew, empty when all were intact. A
    // block that cannot be made anew gives an error.
    Result<std::string> renew(int player);

    const std::vector<std::shared_ptr<TShareFileMap>>& frames() const { return frames_; }
    const std::vector<std::shared_ptr<TAudioShare>>& audio() const { return audio_; }
    const std::vector<std::shared_ptr<PlayerStatusBlock>>& status() const { return status_; }
    int size() const { return static_cast<int>(frames_.size()); }
    // The shared-memory names of every channel (the audio channels' update
    // blocks and the status blocks included).
    std::vector<std::string> names() const;

private:
    void publish() const;

    std::vector<std::shared_ptr<TShareFileMap>> frames_;
    std::vector<std::shared_ptr<TAudioShare>> audio_;
    std::vector<std::shared_ptr<PlayerStatusBlock>> status_;
};

} // namespace tv
