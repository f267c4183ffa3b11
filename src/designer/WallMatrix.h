#pragma once
// WallMatrix: the wall as the designer edits it, without any widget: one
// text per cell (the number of the player that covers it, or nothing), the
// selection and the current cell, and the digits typed since the last Enter
// or mouse release. It keeps the players' sections of the profile image in
// step with the cells: an assignment or the automatic layout writes them at
// once, opening a profile marks the cells from them, and a save erases the
// sections of players no longer on the wall.
//
// Cell texts are always a player number in plain decimal or empty: typed
// digits are normalised ("03" assigns player 3). GUI thread (it is the
// matrix view's model); no locking.

#include "designer/MatrixGeometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class TMemIniFile;

// How a cell is painted.
enum class CellFill {
    Selected, // inside the selection
    Player,   // shows a player number other than 0
    Empty,    // empty, or not a number
};

class WallMatrix {
public:
    static constexpr std::string_view kNoPlayerNumber = "Please enter player number!";

    explicit WallMatrix(int columns = kDefaultWallSide, int rows = kDefaultWallSide);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // New column and row counts (kept between 1 and kMaxWallSide); the cells
    // that still exist keep their texts, the selection stays inside.
    void resize(int columns, int rows);

    // The cell's text; empty outside the wall.
    const std::string& cell(int column, int row) const;
    void setCell(int column, int row, std::string text);
    void clearCells();
    // The player number a cell shows; 0 when it shows none.
    int cellNumber(int column, int row) const;
    CellFill fill(int column, int row) const;

    // Selection: from the anchor cell to the current cell.
    void selectCell(int column, int row);     // anchor and current
    void extendSelection(int column, int row); // current only
    CellRect selection() const;
    int currentColumn() const { return currentColumn_; }
    int currentRow() const { return currentRow_; }
    // The number the current cell shows; 0 when none.
    int currentNumber() const { return cellNumber(currentColumn_, currentRow_); }

    // The digits typed so far (sEnteredPlayer).
    const std::string& enteredPlayer() const { return enteredPlayer_; }
    void typeDigit(int digit);
    // A mouse button released over the grid forgets the digits.
    void mouseReleased() { enteredPlayer_.clear(); }

    // Enter: without digits the selected cells are emptied (the image is not
    // touched); otherwise the typed player takes the selection, leaving its
    // former cells, and its section receives the selection's rectangle. The
    // operator's error text when the number is 0 or above playersCount
    // (countText is the Count box's text, as the message quotes it); nothing
    // changes then. The digits are forgotten in every case. A profile laid
    // out by Layout=Grid becomes hand-written first (writeGridCells).
    std::optional<std::string> enterReleased(int playersCount, std::string_view countText, TMemIniFile& image);

    // Opening a profile: every cell emptied, then players 1 to playersCount
    // (at most kMaxDesignerPlayers) marked from their sections (or where
    // Layout=Grid puts them, when none has a section), a higher number over
    // a lower one.
    void markPlayers(const TMemIniFile& image, int playersCount);
    // Saving: sections Player1 to Player100 whose number no cell shows are
    // erased from the image.
    void erasePlayersNotOnWall(TMemIniFile& image) const;
    // "Auto set players on wall": Player1 to Player100 erased, then one cell
    // per player row by row from the top-left, player 1 placed even when
    // playersCount is 0. Cells after the last placed player keep their texts.
    // The Layout key goes: every player has a section now.
    void autoLayout(TMemIniFile& image, int playersCount);

    static std::string tooManyPlayersText(std::string_view countText);

private:
    size_t at(int column, int row) const { return static_cast<size_t>(row) * columns_ + column; }
    bool inside(int column, int row) const { return column >= 0 && row >= 0 && column < columns_ && row < rows_; }
    static void writeRect(TMemIniFile& image, int player, const CellRect& r);
    // A matrix edited by hand over a Layout=Grid profile: every player's
    // grid cells written into its section and the Layout key removed, so
    // that the profile says what the matrix shows. Nothing otherwise.
    void writeGridCells(TMemIniFile& image, int playersCount) const;

    int columns_;
    int rows_;
    std::vector<std::string> cells_;
    int anchorColumn_ = 0;
    int anchorRow_ = 0;
    int currentColumn_ = 0;
    int currentRow_ = 0;
    std::string enteredPlayer_;
};

} // namespace tv
