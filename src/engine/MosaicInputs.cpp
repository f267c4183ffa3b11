#include "engine/MosaicInputs.h"

#include "channels/TAudioShare.h"
#include "channels/PlayerStatusBlock.h"
#include "channels/TShareFileMap.h"
#include "engine/TileDecorator.h"

namespace tv {

MosaicInputs::MosaicInputs(std::function<int(int slot)> slotPlayer) : slotPlayer_(std::move(slotPlayer))
{
    FIADummy.OnReadFrameYUV = [this](TFrameInputAdapter* s, uint8_t* d, TInputFrameInfo& i) {
        return FIADummyReadFrameYUV(s, d, i);
    };
}

MosaicInputs::~MosaicInputs() = default;

void MosaicInputs::addPlayer(std::shared_ptr<TShareFileMap> frames, std::shared_ptr<TAudioShare> sound)
{
    const int i = players();
    frames_.push_back(std::move(frames));
    sound_.push_back(std::move(sound));

    auto fia = std::make_unique<TFrameInputAdapter>();
    fia->Tag = i;
    fia->TriggerEventInMainThread = false;
    fia->OnReadHeader = [this](TFrameInputAdapter* s) { FIAReadHeader(s); };
    fia->OnReadFrameYUV = [this](TFrameInputAdapter* s, uint8_t* d, TInputFrameInfo& info) {
        return FIAReadFrameYUV(s, d, info);
    };
    fia->OnLendFrameYUV = [this](TFrameInputAdapter* s, TInputFrameInfo& info) { return FIALendFrameYUV(s, info); };
    FIA.push_back(std::move(fia));

    auto wia = std::make_unique<TWaveInputAdapter>();
    wia->Tag = i;
    wia->OnReadHeader = [this](TWaveInputAdapter* s) { WIAReadHeader(s); };
    wia->OnReadWaveData = [this](TWaveInputAdapter* s, uint8_t* d, TInputWaveInfo& info) {
        return WIAReadWaveData(s, d, info);
    };
    WIA.push_back(std::move(wia));
}

void MosaicInputs::FIAReadHeader(TFrameInputAdapter* Sender)
{
    Sender->FrameInfo.TimeStamp = 0;
    Sender->FrameInfo.LastTimeStamp = 0;
    Sender->FrameInfo.FrameNumber = 0;
}

int MosaicInputs::slotChannel(const TFrameInputAdapter* Sender) const
{
    const int tag = Sender->Tag.load(std::memory_order_relaxed);
    int player = slotPlayer_ ? slotPlayer_(tag) : -1;
    if (player < 0)
        player = tag;
    if (player < 0 || player >= static_cast<int>(frames_.size()) || !frames_[player])
        return -1;
    return player;
}

void MosaicInputs::stampNext(TInputFrameInfo& AFrameInfo)
{
    AFrameInfo.TimeStamp = AFrameInfo.LastTimeStamp + kFrameMicroseconds;
    AFrameInfo.FrameNumber = AFrameInfo.FrameNumber + 1;
}

int MosaicInputs::FIAReadFrameYUV(TFrameInputAdapter* Sender, uint8_t* AData, TInputFrameInfo& AFrameInfo)
{
    stampNext(AFrameInfo);
    const int player = slotChannel(Sender);
    if (player < 0)
        return AFrameInfo.BytesPerFrame;   // no such player: the picture stays as it was
    if (!decorator_)
        return frames_[player]->ReadFromSharedMem(AData, AFrameInfo.BytesPerFrame);
    // One look per picture: the state cannot change half-way through it.
    const TileDecorator::Look look = decorator_->look(player);
    const int read = look.slate() ? AFrameInfo.BytesPerFrame
                                  : frames_[player]->ReadFromSharedMem(AData, AFrameInfo.BytesPerFrame);
    decorator_->paint(look, Sender->Tag.load(std::memory_order_relaxed), player, AData, AFrameInfo.Width, AFrameInfo.Height, PlayerStatusBlock::nowMs());
    return read;
}

std::shared_ptr<const uint8_t> MosaicInputs::FIALendFrameYUV(TFrameInputAdapter* Sender, TInputFrameInfo& AFrameInfo)
{
    if (decorator_)
        return nullptr;   // the copy is painted on, the channel never
    const int player = slotChannel(Sender);
    if (player < 0)
        return nullptr;
    const std::shared_ptr<TShareFileMap>& channel = frames_[player];
    if (!channel->SharedData || AFrameInfo.BytesPerFrame <= 0 ||
        static_cast<std::size_t>(AFrameInfo.BytesPerFrame) > channel->MappedSize())
        return nullptr;   // the copying read refuses it and says why
    stampNext(AFrameInfo);
    // The handle shares the channel: its view stays mapped while the
    // encoder holds the picture.
    return std::shared_ptr<const uint8_t>(channel, channel->SharedData);
}

int MosaicInputs::FIADummyReadFrameYUV(TFrameInputAdapter*, uint8_t*, TInputFrameInfo& AFrameInfo)
{
    const int w = AFrameInfo.Width;
    const int h = AFrameInfo.Height;
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

void MosaicInputs::WIAReadHeader(TWaveInputAdapter* Sender)
{
    Sender->WaveInfo.TimeStamp = 0;
    Sender->WaveInfo.FrameSize = kWaveBlockBytes;
}

int MosaicInputs::WIAReadWaveData(TWaveInputAdapter* Sender, uint8_t* AData, TInputWaveInfo& AWaveInfo)
{
    const int player = Sender->Tag.load(std::memory_order_relaxed);
    if (player < 0 || player >= static_cast<int>(sound_.size()) || !sound_[player])
        return 0;
    return static_cast<int>(sound_[player]->ReadFromSharedMem(AData, static_cast<uint32_t>(AWaveInfo.FrameSize)));
}

} // namespace tv
