/*
 * Turns the Output boxes' texts into widget sizes and turns the Set selection into pixels. The
 * sizing functions parse with boxInteger, fall back to a default for text that is not a number and
 * clamp to fixed bounds, so any typed text yields a usable size. mainPictureFromSelection instead
 * checks every box, returns the first error, and then scales cell indices by output pixels per
 * cell.
 */
#include "designer/MatrixGeometry.h"

#include "common/NumberText.h"
#include "designer/DesignerLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tv {

std::optional<std::int32_t> boxInteger(std::string_view text) { return parseIntegerText(text); }

int previewExtent(std::string_view outputSizeText)
{
    // Example: "720" gives 720 / 3 + 30 = 270 and "576" gives 222; text that is not a number gives
    // 0 + 30 = 30, and a large negative value clamps to 0.
    const std::int64_t size = boxInteger(outputSizeText).value_or(0);
    return static_cast<int>(std::clamp<std::int64_t>(size / kPreviewDivisor + kPreviewExtra, 0, kMaxPreviewExtent));
}

int wallSide(std::string_view text)
{
    return std::clamp<std::int32_t>(boxInteger(text).value_or(kDefaultWallSide), 1, kMaxWallSide);
}

int gridLineWidth(std::string_view text)
{
    return std::clamp<std::int32_t>(boxInteger(text).value_or(kDefaultLineWidth), 0, kMaxLineWidth);
}

int cellExtent(int panelExtent, int count, int lineWidth)
{
    // A count below 1 is taken as 1, so the division never divides by zero.
    if (count < 1)
        count = 1;
    // Example: a 270-pixel panel with 10 columns and line width 2 gives 27 - 2 - 1 = 24; a result
    // below 1 is raised to 1.
    return std::max(1, panelExtent / count - lineWidth - 1);
}

std::int64_t roundHalfEven(double x)
{
    const double lower = std::floor(x);
    const double diff = x - lower;
    std::int64_t n = static_cast<std::int64_t>(lower);
    // Example: 2.5 gives 2, 3.5 gives 4 and 2.6 gives 3; taking floor first keeps negatives right,
    // so -2.5 goes from -3 up to -2.
    if (diff > 0.5 || (diff == 0.5 && n % 2 != 0))
        ++n;
    return n;
}

namespace {

Result<std::int32_t> integerOf(std::string_view text, const char* box)
{
    if (auto v = boxInteger(text))
        return *v;
    return fail(std::string("The Output ") + box + " box must hold a whole number, not \"" + std::string(text) +
                "\".");
}

Result<std::int32_t> divisorOf(std::string_view text, const char* box)
{
    auto v = integerOf(text, box);
    // Only a parsed value below 1 is refused here; a parse error from integerOf passes through
    // with its own text.
    if (v && v.value() < 1)
        return fail(std::string("The Output ") + box + " box must hold at least 1 to set the main picture, not " +
                    std::string(text) + ".");
    return v;
}

std::int32_t clamped(std::int64_t v)
{
    // Saturates a rounded product to the int32 range instead of letting it wrap.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

Result<MainPictureRect> mainPictureFromSelection(const CellRect& s, std::string_view widthText,
                                                 std::string_view columnsText, std::string_view heightText,
                                                 std::string_view rowsText)
{
    // The boxes are checked in the order Width, Columns, Height, Rows, and only the first failure
    // is reported.
    const auto width = integerOf(widthText, "Width");
    if (!width)
        return fail(width.error());
    const auto columns = divisorOf(columnsText, "Columns");
    if (!columns)
        return fail(columns.error());
    const auto height = integerOf(heightText, "Height");
    if (!height)
        return fail(height.error());
    const auto rows = divisorOf(rowsText, "Rows");
    if (!rows)
        return fail(rows.error());

    // Example: Width 1920 and Columns 10 give 192 pixels per column; a selection of columns 2 to 4
    // gives width 3 * 192 = 576 and left 2 * 192 = 384.
    const double rw = static_cast<double>(width.value()) / columns.value();
    const double rh = static_cast<double>(height.value()) / rows.value();
    MainPictureRect r;
    r.width = clamped(roundHalfEven((s.right - s.left + 1) * rw));
    r.left = clamped(roundHalfEven(s.left * rw));
    r.height = clamped(roundHalfEven((s.bottom - s.top + 1) * rh));
    r.top = clamped(roundHalfEven(s.top * rh));
    return r;
}

} // namespace tv
