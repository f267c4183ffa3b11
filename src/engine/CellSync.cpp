#include "engine/CellSync.h"

#include <algorithm>
#include <cstdlib>

namespace tv {

CellSync::Choice CellSync::show(const Picture* offers, int index, bool counted)
{
    Choice c;
    c.index = index;
    const Picture& next = offers[index];
    if (counted) {
        c.passedOver = static_cast<std::uint64_t>(index);
        const std::uint64_t gap = next.sequence - shown_.sequence - 1;
        c.missing = gap > c.passedOver ? gap - c.passedOver : 0;
        // The source's picture period, from what it delivers (kept when the
        // source's times make no sense).
        const std::int64_t span = next.sourceUs - shown_.sourceUs;
        const std::uint64_t pictures = next.sequence - shown_.sequence;
        if (span > 0 && span < kResyncUs && pictures > 0 && pictures <= 8)
            sourcePeriodUs_ = (3 * sourcePeriodUs_ + span / static_cast<std::int64_t>(pictures)) / 4;
    }
    shown_ = next;
    return c;
}

CellSync::Choice CellSync::tick(const Picture* offers, int count, int capacity, int stale)
{
    if (!anchored_) {
        if (count == 0)
            return {};
        // The newest: the least delay from the start.
        anchored_ = true;
        cursorUs_ = offers[count - 1].sourceUs;
        spareTicks_ = 0;
        return show(offers, count - 1, false);
    }
    cursorUs_ += tickUs_;
    if (count > 0 && std::llabs(offers[0].sourceUs - cursorUs_) > kResyncUs) {
        // The source's time jumped: start again from its newest picture.
        cursorUs_ = offers[count - 1].sourceUs;
        spareTicks_ = twoSpareTicks_ = 0;
        return show(offers, count - 1, true);
    }
    const std::int64_t tolerance = std::min(tickUs_, sourcePeriodUs_) / 2;
    int due = -1;
    for (int i = 0; i < count && offers[i].sourceUs <= cursorUs_ + tolerance; ++i)
        due = i;
    if (stale > 1 && due < stale - 1 && stale <= count) {
        // The wall read late: what waited that long is passed over.
        due = stale - 1;
        cursorUs_ = offers[due].sourceUs;
    }
    if (due < 0 && count > 0 && count >= capacity) {
        // Full: whatever comes next overwrites an unread picture.
        cursorUs_ = offers[0].sourceUs;
        due = 0;
    }
    if (due < 0) {
        Choice repeat;
        if (count == 0 && shown_.sourceUs + sourcePeriodUs_ <= cursorUs_ + tolerance) {
            // The picture due has not come: wait for it one tick.
            cursorUs_ -= tickUs_;
            repeat.late = true;
        }
        spareTicks_ = twoSpareTicks_ = spare_ = 0;
        return repeat;
    }
    // Pictures here beyond the one due: the cell lags more than it must.
    spare_ = count - 1 - due;
    spareTicks_ = spare_ >= 1 ? spareTicks_ + 1 : 0;
    twoSpareTicks_ = spare_ >= 2 ? twoSpareTicks_ + 1 : 0;
    if (spareTicks_ >= kTrimTicks || twoSpareTicks_ >= kFastTrimTicks) {
        spareTicks_ = twoSpareTicks_ = 0;
        cursorUs_ = offers[due + 1].sourceUs;
        return show(offers, due + 1, true);
    }
    return show(offers, due, true);
}

} // namespace tv
