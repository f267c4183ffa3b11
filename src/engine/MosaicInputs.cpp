/*
 * Binds the encoder's adapter inputs to handlers that fill them from each player's shared
 * channels. addPlayer appends one entry to each parallel vector (frames, sound, status, cell
 * reader) and one frame and one wave adapter tagged with the same index, so index i names the same
 * player everywhere. Frame reads map a slot's tag to a player, read through the slot's CellReader
 * and, with a decorator, paint over the picture. Wave reads copy one block from the player's sound
 * share.
 */
#include "engine/MosaicInputs.h"

#include "channels/TAudioShare.h"
#include "channels/PlayerStatusBlock.h"
#include "channels/TShareFileMap.h"
#include "common/FrameTicks.h"
#include "engine/CellReader.h"
#include "engine/SlotTags.h"
#include "monitor/TileDecorator.h"

namespace tv {

MosaicInputs::MosaicInputs()
{
    // The dummy handler writes nothing into the buffer; it only reports how many bytes a picture
    // of the given size takes.
    FIADummy.OnReadFrameYUV = [this](TFrameInputAdapter* s, uint8_t* d, TInputFrameInfo& i) {
        return FIADummyReadFrameYUV(s, d, i);
    };
}

MosaicInputs::~MosaicInputs() = default;

void MosaicInputs::addPlayer(std::shared_ptr<TShareFileMap> frames, std::shared_ptr<TAudioShare> sound,
                             std::shared_ptr<PlayerStatusBlock> status)
{
    // Taken before any push, so the index equals the new player's position in every vector;
    // players() counts FIA, which grows last.
    const int i = players();
    frames_.push_back(std::move(frames));
    sound_.push_back(std::move(sound));
    status_.push_back(std::move(status));
    cells_.push_back(std::make_shared<CellReader>(frameticks::kFramePeriod.count()));

    auto fia = std::make_unique<TFrameInputAdapter>();
    fia->Tag = i;
    fia->TriggerEventInMainThread = false;
    fia->OnReadHeader = [this](TFrameInputAdapter* s) { FIAReadHeader(s); };
    fia->OnReadFrameYUV = [this](TFrameInputAdapter* s, uint8_t* d, TInputFrameInfo& info) {
        return FIAReadFrameYUV(s, d, info);
    };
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

int MosaicInputs::FIAReadFrameYUV(TFrameInputAdapter* Sender, uint8_t* AData, TInputFrameInfo& AFrameInfo)
{
    // Each picture is stamped one frame period past LastTimeStamp, and its number goes up by one.
    AFrameInfo.TimeStamp = AFrameInfo.LastTimeStamp + frameticks::kFramePeriod.count();
    AFrameInfo.FrameNumber = AFrameInfo.FrameNumber + 1;
    const int tag = Sender->Tag.load(std::memory_order_relaxed);
    // Slot tags, when set, pick the player; a negative answer falls back to the slot's own index,
    // as without tags.
    int player = slots_ ? slots_->player(tag) : -1;
    if (player < 0)
        player = tag;
    // The player index guards frames_ and status_, the tag guards cells_; a full picture size is
    // returned, never a negative value, with the buffer left unwritten.
    if (player < 0 || player >= static_cast<int>(frames_.size()) || !frames_[player] || tag < 0 ||
        tag >= static_cast<int>(cells_.size()))
        return AFrameInfo.BytesPerFrame;   // no such player: the picture stays as it was
    const auto readCell = [&] {
        return cells_[tag]->read(player, *frames_[player], status_[player].get(), AData, AFrameInfo.BytesPerFrame);
    };
    if (!decorator_)
        return readCell();
    // One look per picture: the state cannot change half-way through it.
    const TileDecorator::Look look = decorator_->look(player);
    // A slate look skips the channel read but still reports a full picture; the decorator then
    // paints over whatever the buffer holds.
    const int read = look.slate() ? AFrameInfo.BytesPerFrame : readCell();
    decorator_->paint(look, tag, player, AData, AFrameInfo.Width, AFrameInfo.Height, PlayerStatusBlock::nowMs());
    return read;
}

int MosaicInputs::FIADummyReadFrameYUV(TFrameInputAdapter*, uint8_t*, TInputFrameInfo& AFrameInfo)
{
    const int w = AFrameInfo.Width;
    const int h = AFrameInfo.Height;
    // yuv420p size: the full luma plane plus two chroma planes at half size, rounded up. For
    // example, 1 x 1 gives 1 + 2*1*1 = 3 bytes and 5 x 3 gives 15 + 2*3*2 = 27.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

void MosaicInputs::WIAReadHeader(TWaveInputAdapter* Sender)
{
    Sender->WaveInfo.TimeStamp = 0;
    // Each wave read asks for one shared-memory block.
    Sender->WaveInfo.FrameSize = static_cast<int32_t>(TAudioShare::kBlockSize);
}

int MosaicInputs::WIAReadWaveData(TWaveInputAdapter* Sender, uint8_t* AData, TInputWaveInfo& AWaveInfo)
{
    const int player = Sender->Tag.load(std::memory_order_relaxed);
    // Wave inputs use the tag directly as the player, without slot tags; an unknown player, or one
    // without sound, reads 0 bytes.
    if (player < 0 || player >= static_cast<int>(sound_.size()) || !sound_[player])
        return 0;
    return static_cast<int>(sound_[player]->ReadFromSharedMem(AData, static_cast<uint32_t>(AWaveInfo.FrameSize)));
}

} // namespace tv
