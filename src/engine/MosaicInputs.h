#pragma once
// MosaicInputs: the encoder's adapter inputs of a run and the handlers that
// feed them from the players' channels: FIADummy (the 1 x 1 main picture
// when the profile has no main URL), one frame input per player slot (FIA)
// and one wave input per player (WIA). It shares the channels with the
// engine, so a channel stays mapped for the handlers even after the engine
// has let it go (StopAll), until the inputs themselves are destroyed, which
// must happen after the encoder has ended.
//
// Threads: built on the main thread during Init; the header handlers run
// there (inside AddTask/AddInput), the read handlers on the encoder's
// threads. A slot's player comes from the source changer's slot tags, which
// the inputs hold with it (the changer may go first), or, without them, from
// the adapter's Tag. No handler returns a negative value: the encoder
// never ends an input because of a player.
//
// Each slot reads through a CellReader, which chooses the picture of the
// Player's ring that the tick shows and counts what became of the pictures.
//
// With a TileDecorator (the profile's Monitor section draws on the wall),
// every picture read gets the cell's alarm and meter painted over it; without
// one the pictures are the channels' bytes, untouched.

#include "media/TFrameInputAdapter.h"
#include "media/TWaveInputAdapter.h"

#include <memory>
#include <vector>

namespace tv {

class CellReader;
class PlayerStatusBlock;
class TShareFileMap;
class TAudioShare;
class TileDecorator;
class SlotTags;

class MosaicInputs {
public:
    MosaicInputs();
    ~MosaicInputs();
    MosaicInputs(const MosaicInputs&) = delete;
    MosaicInputs& operator=(const MosaicInputs&) = delete;

    // Player i = players() before the call: its channels and status block
    // (null: none), its frame input FIA[i] and wave input WIA[i], both
    // tagged i, and the reader of slot i.
    void addPlayer(std::shared_ptr<TShareFileMap> frames, std::shared_ptr<TAudioShare> sound,
                   std::shared_ptr<PlayerStatusBlock> status = nullptr);
    int players() const { return static_cast<int>(FIA.size()); }
    // Before the encoder reads the players: which player each slot shows
    // (null: slot i shows player i).
    void showSlots(std::shared_ptr<const SlotTags> tags) { slots_ = std::move(tags); }
    // Before the encoder reads: the alarms and meters to paint (null: none).
    void setDecorator(std::shared_ptr<TileDecorator> decorator) { decorator_ = std::move(decorator); }
    // The slots' readers, slot i at i; their counts may be read on any
    // thread, also after the inputs have gone.
    const std::vector<std::shared_ptr<CellReader>>& cells() const { return cells_; }

    TFrameInputAdapter FIADummy;
    std::vector<std::unique_ptr<TFrameInputAdapter>> FIA;
    std::vector<std::unique_ptr<TWaveInputAdapter>> WIA;

    // The handlers, as bound to the adapters.
    void FIAReadHeader(TFrameInputAdapter* Sender);
    int FIAReadFrameYUV(TFrameInputAdapter* Sender, uint8_t* AData, TInputFrameInfo& AFrameInfo);
    int FIADummyReadFrameYUV(TFrameInputAdapter* Sender, uint8_t* AData, TInputFrameInfo& AFrameInfo);
    void WIAReadHeader(TWaveInputAdapter* Sender);
    int WIAReadWaveData(TWaveInputAdapter* Sender, uint8_t* AData, TInputWaveInfo& AWaveInfo);

private:
    std::shared_ptr<const SlotTags> slots_;
    std::vector<std::shared_ptr<TShareFileMap>> frames_;
    std::vector<std::shared_ptr<TAudioShare>> sound_;
    std::vector<std::shared_ptr<PlayerStatusBlock>> status_;
    std::vector<std::shared_ptr<CellReader>> cells_;
    std::shared_ptr<TileDecorator> decorator_;
};

} // namespace tv
