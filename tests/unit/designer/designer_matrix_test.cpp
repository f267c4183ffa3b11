// The wall matrix without a display: assignment by keyboard and its two
// errors, marking players from a profile, erasing players no longer on the
// wall, the automatic layout, "Set" and the preview geometry.

#include "common/TMemIniFile.h"
#include "designer/MatrixGeometry.h"
#include "designer/WallMatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tv;

namespace {

// One PlayerN section's four edges, compared as a whole so a test states exactly which cells a
// player covers.
struct Rect {
    int left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};

std::optional<Rect> section(const TMemIniFile& ini, int n)
{
    const std::string s = "Player" + std::to_string(n);
    if (!ini.SectionExists(s))
        return std::nullopt;
    // A key missing from a present section reads as -9, so a half-written section fails the
    // comparison instead of passing as column or row zero.
    return Rect{ini.ReadInteger(s, "Left", -9), ini.ReadInteger(s, "Top", -9), ini.ReadInteger(s, "Right", -9),
                ini.ReadInteger(s, "Bottom", -9)};
}

// The wall as rows of cell texts, "." for an empty cell.
std::vector<std::string> picture(const WallMatrix& m)
{
    std::vector<std::string> rows;
    for (int r = 0; r < m.rows(); ++r) {
        std::string line;
        for (int c = 0; c < m.columns(); ++c) {
            if (c)
                line += ' ';
            line += m.cell(c, r).empty() ? "." : m.cell(c, r);
        }
        rows.push_back(line);
    }
    return rows;
}

// Each character's offset from '0' is its digit value; callers pass digits only.
void type(WallMatrix& m, const std::string& digits)
{
    for (char d : digits)
        m.typeDigit(d - '0');
}

// Anchored at the first cell and extended to the second, as a press and drag select on the grid.
void select(WallMatrix& m, int c1, int r1, int c2, int r2)
{
    m.selectCell(c1, r1);
    m.extendSelection(c2, r2);
}

} // namespace

// All steps share one matrix and one ini, so each picture in after builds on the steps before it,
// and every Enter is given a count of 4.
TEST(DesignerMatrix, KeyboardAssignment)
{
    struct Step {
        const char* what;
        CellRect selection;
        std::string typed;
        bool mouseClickBeforeEnter;
        std::optional<std::string> error;
    };
    // One 4 x 3 wall, Players Count 4, the steps in order.
    const Step steps[] = {
        {"player 3 over columns 2-3 of row 1", {2, 1, 3, 1}, "3", false, std::nullopt},
        {"player 3 moved to column 0", {0, 0, 0, 1}, "3", false, std::nullopt},
        {"leading zeros are dropped", {1, 0, 1, 0}, "02", false, std::nullopt},
        {"above the count", {2, 2, 3, 2}, "12", false, "There is only 4  player!"},
        {"zero", {2, 2, 3, 2}, "0", false, "Please enter player number!"},
        {"many zeros", {2, 2, 3, 2}, "000", false, "Please enter player number!"},
        {"digits beyond any integer", {2, 2, 3, 2}, "99999999999999999999", false, "There is only 4  player!"},
        {"a click forgets the digits: Enter empties", {0, 1, 0, 1}, "4", true, std::nullopt},
    };
    const std::vector<std::vector<std::string>> after = {
        {". . . .", ". . 3 3", ". . . ."},
        {"3 . . .", "3 . . .", ". . . ."},
        {"3 2 . .", "3 . . .", ". . . ."},
        {"3 2 . .", "3 . . .", ". . . ."},
        {"3 2 . .", "3 . . .", ". . . ."},
        {"3 2 . .", "3 . . .", ". . . ."},
        {"3 2 . .", "3 . . .", ". . . ."},
        {"3 2 . .", ". . . .", ". . . ."},
    };
    WallMatrix m(4, 3);
    TMemIniFile ini;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(s.what);
        select(m, s.selection.left, s.selection.top, s.selection.right, s.selection.bottom);
        type(m, s.typed);
        if (s.mouseClickBeforeEnter)
            m.mouseReleased();
        // Whether Enter succeeds or fails, the typed digits are gone afterwards, so a refused
        // number must be typed again from the start.
        EXPECT_EQ(m.enterReleased(4, "4", ini), s.error);
        EXPECT_EQ(m.enteredPlayer(), "");
        // Typing a placed player's number elsewhere clears its old cells, as row 1 loses its two
        // 3s in the second step; the last step's Enter with no digits empties the selected cell.
        EXPECT_EQ(picture(m), after[i]);
    }
    // Sections: player 3 rewritten by the move; player 2 under its plain
    // number; the failed and the emptying Enter wrote nothing; the emptied
    // cell of player 3 leaves its section as it was.
    EXPECT_EQ(section(ini, 3), (Rect{0, 0, 0, 1}));
    EXPECT_EQ(section(ini, 2), (Rect{1, 0, 1, 0}));
    EXPECT_FALSE(ini.SectionExists("Player02"));
    EXPECT_FALSE(section(ini, 12));
    EXPECT_FALSE(section(ini, 4));
}

// A default WallMatrix is 10 x 10 here, and Selected wins over Player: cells 2-3 of row 1 read
// Selected until the selection moves to (0,0).
TEST(DesignerMatrix, FirstAssignmentOnTenByTenAndCellFill)
{
    WallMatrix m;
    TMemIniFile ini;
    select(m, 2, 1, 3, 1);
    type(m, "3");
    ASSERT_FALSE(m.enterReleased(4, "4", ini));
    EXPECT_EQ(section(ini, 3), (Rect{2, 1, 3, 1}));
    EXPECT_EQ(m.fill(2, 1), CellFill::Selected);
    m.selectCell(0, 0);
    EXPECT_EQ(m.fill(2, 1), CellFill::Player);
    EXPECT_EQ(m.fill(3, 1), CellFill::Player);
    EXPECT_EQ(m.fill(4, 1), CellFill::Empty);
    // A cell holding the text 0 counts as empty, not as a player.
    m.setCell(4, 1, "0");
    EXPECT_EQ(m.fill(4, 1), CellFill::Empty);
}

TEST(DesignerMatrix, MarkPlayersFromTheProfile)
{
    TMemIniFile ini;
    auto put = [&](int n, int l, int t, int r, int b) {
        const std::string s = "Player" + std::to_string(n);
        ini.WriteInteger(s, "Left", l);
        ini.WriteInteger(s, "Top", t);
        ini.WriteInteger(s, "Right", r);
        ini.WriteInteger(s, "Bottom", b);
    };
    put(1, 0, 0, 1, 1);   // 2 x 2
    put(2, 1, 1, 2, 1);   // overlaps player 1: the higher number shows
    put(3, 2, 2, 9, 9);   // reaches beyond the wall
    // Player4 has no section: the defaults select no cell.
    put(5, 0, 2, 0, 2);   // above the count: not marked
    WallMatrix m(3, 3);
    m.setCell(2, 0, "7");
    // Marking replaces what was on the wall, so the 7 put at (2,0) is cleared; player 3's square
    // reaching to 9 is cut to its one cell (2,2) inside the 3 x 3 wall.
    m.markPlayers(ini, 4);
    EXPECT_EQ(picture(m), (std::vector<std::string>{"1 1 .", "1 2 2", ". . 3"}));
}

// A profile laid out by Layout=Grid shows its players where a start puts
// them; once the matrix is edited by hand, the profile holds every player's
// cells and no Layout key, so that it says what the matrix shows.
TEST(DesignerMatrix, GridLayoutIsShownAndBecomesCellsWhenEdited)
{
    TMemIniFile ini;
    ini.WriteString("Players", "Layout", "Grid");
    WallMatrix m(3, 2);
    // With Layout=Grid and no sections, the 4 players fill the 3-column wall row by row: 1 2 3 on
    // row 0, then 4 at column 0 of row 1.
    m.markPlayers(ini, 4);
    EXPECT_EQ(picture(m), (std::vector<std::string>{"1 2 3", "4 . ."}));
    EXPECT_FALSE(section(ini, 1)) << "showing changes nothing";

    select(m, 2, 1, 2, 1);
    type(m, "4");
    // Placing player 4 by hand writes sections for all four players, 1-3 at their grid cells, and
    // drops the Layout key; player 4 moves from (0,1) to (2,1).
    EXPECT_EQ(m.enterReleased(4, "4", ini), std::nullopt);
    EXPECT_EQ(picture(m), (std::vector<std::string>{"1 2 3", ". . 4"}));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(section(ini, n), (Rect{n - 1, 0, n - 1, 0})) << n;
    EXPECT_EQ(section(ini, 4), (Rect{2, 1, 2, 1}));
    EXPECT_FALSE(ini.ValueExists("Players", "Layout"));

    // Sections given beside the key: the sections place the players.
    TMemIniFile mixed;
    mixed.WriteString("Players", "Layout", "Grid");
    mixed.WriteInteger("Player2", "Left", 0);
    mixed.WriteInteger("Player2", "Top", 1);
    mixed.WriteInteger("Player2", "Right", 0);
    mixed.WriteInteger("Player2", "Bottom", 1);
    // Player 1 has no section and is not placed by the grid either, so only Player2 shows, at
    // (0,1), and the earlier cells are cleared.
    m.markPlayers(mixed, 2);
    EXPECT_EQ(picture(m), (std::vector<std::string>{". . .", "2 . ."}));
}

TEST(DesignerMatrix, EraseOnSaveComparesNumbers)
{
    TMemIniFile ini;
    for (int n : {1, 2, 11, 21, 101})
        ini.WriteInteger("Player" + std::to_string(n), "Left", 0);
    WallMatrix m(3, 1);
    m.setCell(0, 0, "11");
    m.setCell(1, 0, "21");
    m.setCell(2, 0, "2");
    // Section numbers are compared as numbers with the cell texts, so cells holding 11 and 21 keep
    // Player11 and Player21 but not Player1.
    m.erasePlayersNotOnWall(ini);
    EXPECT_FALSE(ini.SectionExists("Player1"));
    EXPECT_TRUE(ini.SectionExists("Player2"));
    EXPECT_TRUE(ini.SectionExists("Player11"));
    EXPECT_TRUE(ini.SectionExists("Player21"));
    EXPECT_TRUE(ini.SectionExists("Player101")); // above 100: never erased

    m.setCell(0, 0, "");
    // With the 11 cleared from the wall, the next erase removes its section.
    m.erasePlayersNotOnWall(ini);
    EXPECT_FALSE(ini.SectionExists("Player11"));
}

TEST(DesignerMatrix, AutomaticLayout)
{
    {
        SCOPED_TRACE("5 players on 3 x 3");
        TMemIniFile ini;
        for (int n = 1; n <= 100; ++n)
            ini.WriteInteger("Player" + std::to_string(n), "Left", 7);
        WallMatrix m(3, 3);
        m.setCell(2, 2, "9");
        // Player n lands at column (n-1) % 3 and row (n-1) / 3, so player 5 is at (1,1); the 9 at
        // (2,2) stays, and every other PlayerN section up to 100 is erased.
        m.autoLayout(ini, 5);
        EXPECT_EQ(picture(m), (std::vector<std::string>{"1 2 3", "4 5 .", ". . 9"}));
        for (int n = 1; n <= 5; ++n)
            EXPECT_EQ(section(ini, n), (Rect{(n - 1) % 3, (n - 1) / 3, (n - 1) % 3, (n - 1) / 3})) << n;
        for (int n = 6; n <= 100; ++n)
            EXPECT_FALSE(ini.SectionExists("Player" + std::to_string(n))) << n;
    }
    {
        SCOPED_TRACE("0 players still places player 1");
        TMemIniFile ini;
        WallMatrix m(3, 3);
        m.autoLayout(ini, 0);
        EXPECT_EQ(picture(m), (std::vector<std::string>{"1 . .", ". . .", ". . ."}));
        EXPECT_EQ(section(ini, 1), (Rect{0, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("more players than cells");
        TMemIniFile ini;
        WallMatrix m(2, 1);
        // With only 2 cells, players 1 and 2 are placed and players 3-5 get no section.
        m.autoLayout(ini, 5);
        EXPECT_EQ(picture(m), (std::vector<std::string>{"1 2"}));
        EXPECT_FALSE(ini.SectionExists("Player3"));
    }
}

TEST(DesignerMatrix, SetArithmetic)
{
    struct Case {
        CellRect selection;
        const char *width, *columns, *height, *rows;
        std::optional<MainPictureRect> expected; // nothing: an error
    };
    // First case: 720 / 10 gives 72 per column, so columns 2-4 give width 3 x 72 = 216 and left 2
    // x 72 = 144; 576 / 10 gives 57.6 per row, so rows 0-1 give 115.2, rounded to 115, at top 0.
    const Case cases[] = {
        {{2, 0, 4, 1}, "720", "10", "576", "10", MainPictureRect{216, 115, 144, 0}},
        // 2.5 -> 2 and 7.5 -> 8: halves go to the even neighbour
        {{1, 1, 1, 3}, "5", "2", "15", "2", MainPictureRect{2, 22, 2, 8}},
        {{3, 3, 3, 3}, "$2D0", "0x0A", "576", "10", MainPictureRect{72, 58, 216, 173}},
        {{0, 0, 0, 0}, "720", "0", "576", "10", std::nullopt},
        {{0, 0, 0, 0}, "720", "10", "576", "0", std::nullopt},
        {{0, 0, 0, 0}, "720", "x", "576", "10", std::nullopt},
        {{0, 0, 0, 0}, "720", "10", "576", "-2", std::nullopt},
        {{0, 0, 0, 0}, "wide", "10", "576", "10", std::nullopt},
        {{0, 0, 0, 0}, "720", "10", "", "10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + "/" + c.columns + " " + c.height + "/" + c.rows);
        // The $ and 0x prefixes are read as hexadecimal: the third case's 72 wide at left 216 in
        // column 3 are the results of 720 / 10.
        const auto r = mainPictureFromSelection(c.selection, c.width, c.columns, c.height, c.rows);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << (r ? "" : r.error());
        // Zero, negative, unreadable or empty counts and sizes each give a non-empty error instead
        // of a rectangle.
        if (!r) {
            EXPECT_FALSE(r.error().empty());
            continue;
        }
        EXPECT_EQ(r->width, c.expected->width);
        EXPECT_EQ(r->height, c.expected->height);
        EXPECT_EQ(r->left, c.expected->left);
        EXPECT_EQ(r->top, c.expected->top);
    }
    // Exact halves go to the even neighbour on both sides of zero; 115.2 is no tie and rounds to
    // the nearest, 115.
    EXPECT_EQ(roundHalfEven(0.5), 0);
    EXPECT_EQ(roundHalfEven(1.5), 2);
    EXPECT_EQ(roundHalfEven(-0.5), 0);
    EXPECT_EQ(roundHalfEven(-1.5), -2);
    EXPECT_EQ(roundHalfEven(115.2), 115);
}

TEST(DesignerMatrix, PreviewGeometry)
{
    // The expected extents fit a third of the number plus 30 (720 to 270, 576 to 222), with
    // unreadable text giving 30, a result below zero held at 0 and a large one at
    // kMaxPreviewExtent.
    EXPECT_EQ(previewExtent("720"), 270);
    EXPECT_EQ(previewExtent("576"), 222);
    EXPECT_EQ(previewExtent("abc"), 30);
    EXPECT_EQ(previewExtent("-300"), 0);
    EXPECT_EQ(previewExtent("2000000000"), kMaxPreviewExtent);
    // A cell is the extent divided by the wall side, less the grid line and one more: 270 / 10 =
    // 27, minus 2, minus 1 gives 24; 222 / 10 = 22 gives 19.
    EXPECT_EQ(cellExtent(270, wallSide("10"), gridLineWidth("2")), 24);
    EXPECT_EQ(cellExtent(222, wallSide("10"), gridLineWidth("2")), 19);
    // The wall side falls back to 10 for unreadable text and is held between 1 and 256; the grid
    // line falls back to 2 and is at least 0.
    EXPECT_EQ(wallSide("x"), 10);
    EXPECT_EQ(wallSide("0"), 1);
    EXPECT_EQ(wallSide("-4"), 1);
    EXPECT_EQ(wallSide("1000000"), 256);
    EXPECT_EQ(gridLineWidth("x"), 2);
    EXPECT_EQ(gridLineWidth("-1"), 0);
    // 30 / 10 - 2 - 1 would be 0, so a cell is held at 1 at least.
    EXPECT_EQ(cellExtent(30, 10, 2), 1);
}

TEST(DesignerMatrix, ResizeKeepsCellsThatStillExist)
{
    WallMatrix m(3, 3);
    m.setCell(0, 0, "1");
    m.setCell(2, 2, "9");
    m.selectCell(2, 2);
    // Shrinking to 2 x 2 pulls the current cell (2,2) back to (1,1) and drops the cells cut off:
    // growing back to 3 x 3 does not bring the 9 back, while (0,0) keeps its 1.
    m.resize(2, 2);
    EXPECT_EQ(m.currentColumn(), 1);
    EXPECT_EQ(m.currentRow(), 1);
    m.resize(3, 3);
    EXPECT_EQ(picture(m), (std::vector<std::string>{"1 . .", ". . .", ". . ."}));
}
