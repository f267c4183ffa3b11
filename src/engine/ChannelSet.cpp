/*
 * Creates, checks, renews and removes the three shared blocks of each player: a frame channel, an
 * audio channel and a status block. Player i's blocks sit at index i of three parallel vectors.
 * Every change to those vectors is followed by publish(), which hands the full list of names to
 * the emergency stop. That way a stop at any moment knows each block that exists. removeAll()
 * tears the blocks down in the same order and publishes the empty list.
 */
#include "engine/ChannelSet.h"

#include "channels/PlayerStatusBlock.h"
#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "engine/EmergencyStop.h"
#include "platform/DatagramMailbox.h"
#include "platform/SharedMemory.h"

namespace tv {

ChannelSet::~ChannelSet() { removeAll(); }

std::string ChannelSet::frameChannelName(const std::string& instance, int player)
{
    // Example: instance "wall" and player 3 give "MFilewall3".
    return kFrameChannelPrefix + instance + std::to_string(player);
}

Status ChannelSet::create(const std::string& instance, int count, std::uint64_t statusFlags)
{
    // The loop starts at the current size, so a second call with a larger count adds only the new
    // players, and a call with a smaller or equal count adds nothing.
    for (int i = size(); i < count; ++i) {
        const std::string name = frameChannelName(instance, i);
        auto frame = TShareFileMap::Create(name, true, 0);
        if (!frame)
            return fail("Frame channel " + name + ": " + frame.error());
        frames_.push_back(std::shared_ptr<TShareFileMap>(std::move(frame.value())));
        frames_.back()->Tag = i;
        // Published right after each push, so a block made before a later failure is already known
        // to the emergency stop and to removeAll().
        publish();
        auto sound = TAudioShare::Create(kAudioChannelPrefix + instance + std::to_string(i), true, 0);
        if (!sound)
            return fail("Audio channel of " + name + ": " + sound.error());
        audio_.push_back(std::shared_ptr<TAudioShare>(std::move(sound.value())));
        audio_.back()->Tag = i;
        publish();
        auto status = PlayerStatusBlock::create(name, statusFlags);
        if (!status)
            return fail("Status block of " + name + ": " + status.error());
        status_.push_back(std::shared_ptr<PlayerStatusBlock>(std::move(status.value())));
        publish();
    }
    return {};
}

Result<std::string> ChannelSet::renew(int player)
{
    // A player out of range is not an error: it gets the empty text, the same as when all of its
    // blocks are intact.
    if (player < 0 || player >= size())
        return std::string();
    using platform::SharedMemory;
    std::string said, why;
    // One block found damaged (why) and made anew (renewed).
    auto note = [&said, &why](const std::string& what, const Status& renewed) -> Status {
        if (!renewed)
            return fail(what + ": " + why + ", and it cannot be made anew: " + renewed.error());
        said += (said.empty() ? "" : "; ") + what + ": " + why + ", so it was made anew";
        return {};
    };
    TShareFileMap& frame = *frames_[player];
    // Blocks are checked in the order frame, audio, status; the first one that cannot be made anew
    // returns the error, and the later ones go unchecked.
    if (!frame.Intact(&why))
        if (auto s = note("Frame channel " + SharedMemory::objectName(frame.SharedFileName), frame.Renew()); !s)
            return fail(s.error());
    TAudioShare& sound = *audio_[player];
    if (!sound.Intact(&why))
        if (auto s = note("Audio channel " + SharedMemory::objectName(sound.SharedFileName), sound.Renew()); !s)
            return fail(s.error());
    PlayerStatusBlock& status = *status_[player];
    if (!status.intact(&why))
        if (auto s = note("Status block " + status.name(), status.renew()); !s)
            return fail(s.error());
    return said;
}

void ChannelSet::removeAll()
{
    for (auto& m : frames_) {
        // Closed before its name is unlinked. Objects still shared with the encoder's inputs stay
        // alive through their shared_ptr.
        m->CloseSharedFileMappnig();
        m->UnlinkSharedFileMapping();
        // A Player's mailbox has its frame channel's name; a killed Player
        // leaves its socket file behind.
        platform::DatagramMailbox::removeLeftover(m->SharedFileName);
    }
    for (auto& a : audio_) {
        a->CloseSharedFileMappnig();
        a->UnlinkSharedFileMapping();
    }
    for (auto& b : status_)
        b->unlink();
    frames_.clear();
    audio_.clear();
    status_.clear();
    publish();
}

std::vector<std::string> ChannelSet::names() const
{
    std::vector<std::string> out;
    for (const auto& m : frames_)
        out.push_back(m->SharedFileName);
    for (const auto& a : audio_) {
        out.push_back(a->SharedFileName);
        out.push_back(a->SharedFileName + TAudioShare::kUpdateSuffix);
    }
    for (const auto& b : status_)
        out.push_back(b->name());
    return out;
}

void ChannelSet::publish() const
{
    EmergencyStop::instance().publishChannels(names());
}

} // namespace tv
