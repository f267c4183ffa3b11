// The picture ring beside a frame channel, over real shared memory: the
// newest picture stays at offset 0, the ring offers the unread ones oldest
// first with their times, a copy the writer overtook is refused, and a ring
// that does not fit the channel, or a block that says nonsense, is no ring.

#include "channels/PictureRing.h"
#include "channels/TShareFileMap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace tv {
namespace {

struct Channel {
    // The size is the process's for every later channel: always given.
    explicit Channel(const char* tag, std::int32_t size = TShareFileMap::kDefaultBlockSize)
        : name(std::string("R") + tag + std::to_string(getpid() % 100000))
    {
        auto mm = TShareFileMap::Create(name, true, size);
        EXPECT_TRUE(mm.ok()) << mm.error();
        frames = std::move(mm.value());
        auto st = PlayerStatusBlock::create(name, 0);
        EXPECT_TRUE(st.ok()) << st.error();
        status = std::move(st.value());
    }
    ~Channel()
    {
        frames->UnlinkSharedFileMapping();
        status->unlink();
    }
    std::string name;
    std::unique_ptr<TShareFileMap> frames;
    std::unique_ptr<PlayerStatusBlock> status;
};

std::vector<std::uint8_t> picture(std::size_t bytes, std::uint8_t value) { return std::vector<std::uint8_t>(bytes, value); }

TEST(ChannelsPictureRing, SlotsForChannelAndPicture)
{
    struct Case {
        std::size_t channel, picture;
        int slots;
    };
    const Case cases[] = {
        {10'000'000, 155'520, 8},     // a quarter of SD: as many as the ring has
        {10'000'000, 622'080, 6},     // SD: as many as the budget allows
        {10'000'000, 3'110'400, 2},   // 1080p: two behind the newest
        {10'000'000, 4'000'000, 0},   // one behind: no ring
        {10'000'000, 12'441'600, 0},  // does not even fit
        {10'000'000, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureRingWriter::slotsFor(c.channel, c.picture), c.slots) << c.picture;
}

TEST(ChannelsPictureRing, OffersUnreadPicturesOldestFirstWithTheirTimes)
{
    Channel ch("o");
    const std::size_t bytes = TShareFileMap::FrameSize(64, 48);
    PictureRingWriter writer;
    const int last = PlayerStatusBlock::kRingSlots + 2;
    for (int n = 1; n <= last; ++n) {
        const auto p = picture(bytes, static_cast<std::uint8_t>(n));
        ASSERT_TRUE(writer.write(*ch.frames, ch.status.get(), p.data(), bytes, {n * 40000, 1000 + n, 2000 + n, 0}));
    }
    EXPECT_EQ(ch.frames->SharedData[0], last) << "the newest stays at offset 0";
    EXPECT_EQ(ch.status->newest(), static_cast<std::uint64_t>(last));
    ASSERT_TRUE(PictureRingReader::usable(*ch.frames, *ch.status, bytes));
    EXPECT_FALSE(PictureRingReader::usable(*ch.frames, *ch.status, bytes + 1)) << "another picture size";

    // The ring keeps the last it has room for, 3 to `last`; after 3 the rest are new.
    const int slots = PlayerStatusBlock::kRingSlots;
    PictureRingReader::Offers offers = PictureRingReader::offers(*ch.status, 0);
    ASSERT_EQ(offers.count, slots);
    EXPECT_EQ(offers.items[0].sequence, 3u);
    EXPECT_EQ(offers.items[slots - 1].sequence, static_cast<std::uint64_t>(last));
    EXPECT_EQ(offers.items[1].times.sourceUs, 160000);
    EXPECT_EQ(offers.items[1].times.arrivalUs, 1004);
    EXPECT_EQ(offers.items[1].times.decodedUs, 2004);
    EXPECT_GT(offers.items[1].times.writtenUs, 0);
    EXPECT_EQ(PictureRingReader::offers(*ch.status, 3).count, slots - 1);

    std::vector<std::uint8_t> out(bytes);
    ASSERT_TRUE(PictureRingReader::copy(*ch.frames, *ch.status, offers.items[0], out.data(), bytes));
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[bytes - 1], 3);

    // The next picture goes where 3 was: the offer of 3 is no longer good.
    const auto next = picture(bytes, 99);
    ASSERT_TRUE(writer.write(*ch.frames, ch.status.get(), next.data(), bytes, {}));
    EXPECT_FALSE(PictureRingReader::copy(*ch.frames, *ch.status, offers.items[0], out.data(), bytes));
    ASSERT_TRUE(PictureRingReader::copy(*ch.frames, *ch.status, offers.items[1], out.data(), bytes));
    EXPECT_EQ(out[0], 4);
}

TEST(ChannelsPictureRing, NoRingWhereItDoesNotFitOrMakesNoSense)
{
    // A channel for one and a half pictures: offset 0 only, as before.
    const std::size_t bytes = TShareFileMap::FrameSize(64, 48);
    Channel small("s", static_cast<std::int32_t>(bytes * 3 / 2));
    PictureRingWriter writer;
    const auto p = picture(bytes, 9);
    ASSERT_TRUE(writer.write(*small.frames, small.status.get(), p.data(), bytes, {}));
    EXPECT_EQ(small.frames->SharedData[0], 9);
    EXPECT_FALSE(PictureRingReader::usable(*small.frames, *small.status, bytes));
    EXPECT_EQ(PictureRingReader::offers(*small.status, 0).count, 0);

    // A ring said to reach beyond the channel is not read.
    small.status->setRing({PlayerStatusBlock::kRingSlots, bytes});
    EXPECT_FALSE(PictureRingReader::usable(*small.frames, *small.status, bytes));
}

TEST(ChannelsPictureRing, AnotherPictureSizeEmptiesTheRing)
{
    Channel ch("z");
    const std::size_t small = TShareFileMap::FrameSize(32, 32), large = TShareFileMap::FrameSize(64, 64);
    PictureRingWriter writer;
    const auto a = picture(small, 1), b = picture(large, 2);
    ASSERT_TRUE(writer.write(*ch.frames, ch.status.get(), a.data(), small, {}));
    ASSERT_TRUE(writer.write(*ch.frames, ch.status.get(), a.data(), small, {}));
    ASSERT_TRUE(writer.write(*ch.frames, ch.status.get(), b.data(), large, {}));
    // Only the picture of the new size is offered, under the new size.
    const PictureRingReader::Offers offers = PictureRingReader::offers(*ch.status, 0);
    ASSERT_EQ(offers.count, 1);
    EXPECT_EQ(offers.items[0].sequence, 3u);
    EXPECT_TRUE(PictureRingReader::usable(*ch.frames, *ch.status, large));
}

} // namespace
} // namespace tv
