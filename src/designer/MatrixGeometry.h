#pragma once
// The arithmetic of the wall matrix without any widget: how the texts of the
// Output boxes size the preview panel and its cells, and how "Set" turns a
// selection of cells into the main picture's pixel rectangle. Pure
// functions, any thread.

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tv {

// A rectangle of cells, both ends included (first <= last).
struct CellRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(int column, int row) const
    {
        return column >= left && column <= right && row >= top && row <= bottom;
    }
    bool operator==(const CellRect&) const = default;
};

// The preview shows the output at a third of its size plus this margin.
inline constexpr int kPreviewDivisor = 3;
inline constexpr int kPreviewExtra = 30;
// Beyond this the preview would only be a very large empty widget.
inline constexpr int kMaxPreviewExtent = 16384;
// The grid sits this far from the preview's left and top edges.
inline constexpr int kGridMargin = 2;
// Columns and rows when the box does not hold a number; line width likewise.
inline constexpr int kDefaultWallSide = 10;
inline constexpr int kDefaultLineWidth = 2;
inline constexpr int kMaxLineWidth = 100;

// The integer in a box's text (decimal, or hexadecimal after "$" or "0x"),
// or nothing when it does not hold one.
std::optional<std::int32_t> boxInteger(std::string_view text);

// Preview width (or height) for the Output Width (or Height) box: the value
// div 3 + 30, with 0 for a box that does not hold a number; kept between 0
// and kMaxPreviewExtent.
int previewExtent(std::string_view outputSizeText);

// Columns (or rows) for the Columns (or Rows) box: 10 when it does not hold
// a number, then kept between 1 and kMaxWallSide.
int wallSide(std::string_view text);

// Line width for the Border box: 2 when it does not hold a number, then kept
// between 0 and kMaxLineWidth.
int gridLineWidth(std::string_view text);

// Cell width (or height): panel extent div count - line width - 1, at least 1.
int cellExtent(int panelExtent, int count, int lineWidth);

// The main picture's rectangle in output pixels.
struct MainPictureRect {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
};

// "Set": the selection scaled by Width / Columns and Height / Rows as real
// numbers, each product rounded to the nearest integer with halves going to
// the even neighbour; the border is not taken into account. An error (with
// the text for the operator) when a box does not hold an integer or Columns
// or Rows is below 1; nothing is computed then.
Result<MainPictureRect> mainPictureFromSelection(const CellRect& selection, std::string_view widthText,
                                                 std::string_view columnsText, std::string_view heightText,
                                                 std::string_view rowsText);

// x rounded to the nearest integer, a half going to the even neighbour.
std::int64_t roundHalfEven(double x);

} // namespace tv
