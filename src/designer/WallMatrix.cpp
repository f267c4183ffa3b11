/*
 * Keeps the wall's cells as texts in a row-major vector (index row * columns + column), along with
 * the anchor/current selection and the typed digits. markPlayers fills the cells from the profile
 * image when a profile opens. enterReleased and autoLayout change the cells and write the players'
 * sections together. erasePlayersNotOnWall prunes sections when saving. Before a hand edit,
 * writeGridCells turns a Layout=Grid profile into explicit sections.
 */
#include "designer/WallMatrix.h"

#include "common/NumberText.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "designer/DesignerLimits.h"

#include <algorithm>
#include <limits>
#include <set>

namespace tv {

namespace {

// cell() returns a reference, so cells outside the wall need a static empty string that lives past
// the call.
const std::string kNoText;

// Typed digits as a player number; digits beyond any int are a number above
// every count.
std::int64_t typedNumber(const std::string& digits)
{
    std::int64_t n = 0;
    for (char c : digits) {
        // Only the characters '0' to '9' reach here, since typeDigit appends nothing else.
        n = n * 10 + (c - '0');
        // Capping at the int32 maximum plus one avoids overflow on long strings, and the value
        // still compares above any count. For example, "99999999999" gives 2147483648.
        if (n > std::numeric_limits<std::int32_t>::max())
            return std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    }
    return n;
}

} // namespace

// Both sides are clamped to 1 to kMaxWallSide, so cells_ is never empty. All cells start empty,
// with the selection at 0,0.
WallMatrix::WallMatrix(int columns, int rows)
    : columns_(std::clamp(columns, 1, kMaxWallSide)),
      rows_(std::clamp(rows, 1, kMaxWallSide)),
      cells_(static_cast<size_t>(columns_) * rows_)
{
}

void WallMatrix::resize(int columns, int rows)
{
    columns = std::clamp(columns, 1, kMaxWallSide);
    rows = std::clamp(rows, 1, kMaxWallSide);
    if (columns == columns_ && rows == rows_)
        return;
    // Copies the overlapping top-left block at the new width. For example, going from 3x2 to 2x3
    // keeps columns 0 and 1 of rows 0 and 1, drops column 2, and leaves row 2 empty.
    std::vector<std::string> cells(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(columns, columns_); ++c)
            cells[static_cast<size_t>(r) * columns + c] = std::move(cells_[at(c, r)]);
    cells_ = std::move(cells);
    columns_ = columns;
    rows_ = rows;
    // Clamps both selection ends so they stay inside a smaller wall.
    anchorColumn_ = std::min(anchorColumn_, columns_ - 1);
    currentColumn_ = std::min(currentColumn_, columns_ - 1);
    anchorRow_ = std::min(anchorRow_, rows_ - 1);
    currentRow_ = std::min(currentRow_, rows_ - 1);
}

const std::string& WallMatrix::cell(int column, int row) const
{
    return inside(column, row) ? cells_[at(column, row)] : kNoText;
}

void WallMatrix::setCell(int column, int row, std::string text)
{
    if (inside(column, row))
        cells_[at(column, row)] = std::move(text);
}

void WallMatrix::clearCells()
{
    for (auto& c : cells_)
        c.clear();
}

int WallMatrix::cellNumber(int column, int row) const
{
    // Text that does not parse as an integer counts as 0, like an empty cell.
    const auto n = parseIntegerText(cell(column, row));
    return n ? *n : 0;
}

CellFill WallMatrix::fill(int column, int row) const
{
    // Selection is painted over a player's fill.
    if (selection().contains(column, row))
        return CellFill::Selected;
    return cellNumber(column, row) != 0 ? CellFill::Player : CellFill::Empty;
}

void WallMatrix::selectCell(int column, int row)
{
    if (!inside(column, row))
        return;
    anchorColumn_ = currentColumn_ = column;
    anchorRow_ = currentRow_ = row;
}

void WallMatrix::extendSelection(int column, int row)
{
    if (!inside(column, row))
        return;
    currentColumn_ = column;
    currentRow_ = row;
}

CellRect WallMatrix::selection() const
{
    // Normalised so that left <= right and top <= bottom, whichever way the drag went.
    return {std::min(anchorColumn_, currentColumn_), std::min(anchorRow_, currentRow_),
            std::max(anchorColumn_, currentColumn_), std::max(anchorRow_, currentRow_)};
}

void WallMatrix::typeDigit(int digit)
{
    if (digit < 0 || digit > 9)
        return;
    // Leading zeros carry nothing; "0" itself stays so that Enter can say
    // that 0 is no player.
    if (enteredPlayer_ == "0")
        enteredPlayer_.clear();
    enteredPlayer_ += static_cast<char>('0' + digit);
}

std::string WallMatrix::tooManyPlayersText(std::string_view countText)
{
    return "There is only " + std::string(countText) + "  player!";
}

std::optional<std::string> WallMatrix::enterReleased(int playersCount, std::string_view countText,
                                                     TMemIniFile& image)
{
    // The digits are taken first, so every return path, the error returns included, forgets them.
    const std::string typed = std::move(enteredPlayer_);
    enteredPlayer_.clear();
    const CellRect s = selection();
    if (typed.empty()) {
        writeGridCells(image, playersCount);
        for (int r = s.top; r <= s.bottom; ++r)
            for (int c = s.left; c <= s.right; ++c)
                cells_[at(c, r)].clear();
        return std::nullopt;
    }
    const std::int64_t n = typedNumber(typed);
    // These error returns come before any write, so the cells and image are unchanged.
    if (n == 0)
        return std::string(kNoPlayerNumber);
    if (n > playersCount)
        return tooManyPlayersText(countText);
    writeGridCells(image, playersCount);

    // integerText gives plain decimal, so typing "03" stores "3", which matches the player's other
    // cells.
    const std::string number = integerText(n);
    // The player's former cells are emptied first, so it shows only in the new selection, which is
    // also the rectangle its section receives.
    for (auto& c : cells_)
        if (c == number)
            c.clear();
    for (int r = s.top; r <= s.bottom; ++r)
        for (int c = s.left; c <= s.right; ++c)
            cells_[at(c, r)] = number;
    writeRect(image, static_cast<int>(n), s);
    return std::nullopt;
}

void WallMatrix::writeRect(TMemIniFile& image, int player, const CellRect& r)
{
    const std::string section = profile::playerSection(player);
    using namespace profile::key;
    image.WriteInteger(section, PlayerLeft.name, r.left);
    image.WriteInteger(section, PlayerTop.name, r.top);
    image.WriteInteger(section, PlayerRight.name, r.right);
    image.WriteInteger(section, PlayerBottom.name, r.bottom);
}

void WallMatrix::markPlayers(const TMemIniFile& image, int playersCount)
{
    clearCells();
    // The designer marks at most kMaxDesignerPlayers players, whatever the profile's count.
    const int count = std::min(playersCount, kMaxDesignerPlayers);
    // Layout=Grid without sections: the cells the start would give them.
    const bool grid = gridLayoutApplies(image, count);
    for (int n = 1; n <= count; ++n) {
        const std::string section = profile::playerSection(n);
        using namespace profile::key;
        const auto read = [&](const profile::ProfileKey& k) {
            return image.ReadInteger(section, k.name, profile::numberOf(k.designer));
        };
        const PlayerCells g = gridPlayerCells(n - 1, columns_);
        // Read values are clamped to the wall. A missing key reads as its designer default. When
        // left > right or top > bottom, no cell is marked.
        const int left = std::max(grid ? g.sizeLeft : read(PlayerLeft), 0);
        const int top = std::max(grid ? g.sizeTop : read(PlayerTop), 0);
        const int right = std::min(grid ? g.right : read(PlayerRight), columns_ - 1);
        const int bottom = std::min(grid ? g.bottom : read(PlayerBottom), rows_ - 1);
        const std::string number = integerText(n);
        // Later players overwrite earlier ones, so the higher number wins an overlap.
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                cells_[at(c, r)] = number;
    }
}

void WallMatrix::erasePlayersNotOnWall(TMemIniFile& image) const
{
    std::set<int> shown;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (const int n = cellNumber(c, r); n != 0)
                shown.insert(n);
    // Only sections 1 to kErasablePlayers are checked; sections numbered above that are kept.
    for (int n = 1; n <= kErasablePlayers; ++n)
        if (!shown.count(n))
            image.EraseSection(profile::playerSection(n));
}

void WallMatrix::writeGridCells(TMemIniFile& image, int playersCount) const
{
    const int count = std::min(playersCount, kMaxDesignerPlayers);
    // Does nothing unless Layout=Grid is what places the players.
    if (!gridLayoutApplies(image, count))
        return;
    for (int i = 0; i < count; ++i) {
        const PlayerCells p = gridPlayerCells(i, columns_);
        writeRect(image, i + 1, {p.sizeLeft, p.sizeTop, p.right, p.bottom});
    }
    // The Layout key is removed only after every section is written, so the profile then describes
    // the players by their sections.
    image.DeleteKey(profile::kPlayers, profile::key::Layout.name);
}

void WallMatrix::autoLayout(TMemIniFile& image, int playersCount)
{
    // Every player gets a section, which a layout key would only contradict.
    image.DeleteKey(profile::kPlayers, profile::key::Layout.name);
    for (int n = 1; n <= kErasablePlayers; ++n)
        image.EraseSection(profile::playerSection(n));
    // At least one player, and at most one per cell. A count of 0 places player 1, and 30 players
    // on a 5x5 wall place 25.
    const int placed = std::min(std::max(playersCount, 1), columns_ * rows_);
    for (int i = 0; i < placed; ++i) {
        const PlayerCells p = gridPlayerCells(i, columns_);
        // Only the cell at sizeLeft,sizeTop shows the number, while the section receives the
        // rectangle from there to right,bottom.
        cells_[at(p.sizeLeft, p.sizeTop)] = integerText(i + 1);
        writeRect(image, i + 1, {p.sizeLeft, p.sizeTop, p.right, p.bottom});
    }
}

} // namespace tv
