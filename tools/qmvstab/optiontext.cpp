/*
 * Turns option text into numbers and words the messages for values that do not fit. The parsers
 * report failure through an empty optional, while the two frame checks return an empty string when
 * the value fits.
 */
#include "optiontext.h"

#include <algorithm>

#include <charconv>

namespace optiontext {

std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "12x" and " 12" are refused, as is a number too large
    // for an int. A leading minus is accepted, a leading plus is not.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<std::vector<int>> ParseIntList(std::string_view text, size_t count, char separator) {
    std::vector<int> values;
    for (;;) {
        const size_t cut = text.find(separator);
        // Without a further separator the cut is npos and substr takes the rest. An empty piece,
        // as in "1,,2" or "1,2,", fails in ParseInt and refuses the whole list.
        const std::optional<int> value = ParseInt(text.substr(0, cut));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    if (values.size() != count) return std::nullopt;
    return values;
}

std::string Bad(const std::string& option, const std::string& value, const std::string& expected) {
    return "invalid value '" + value + "' for " + option + ": expected " + expected;
}

std::string CropMarginError(int marginX, int marginY, int width, int height) {
    // Halves are rounded down: a width of 641 gives 320, so the largest margin is 319 and at least
    // three columns remain.
    if (marginX >= 0 && marginY >= 0 && marginX < width / 2 && marginY < height / 2) return {};
    const std::string given = "--crop " + std::to_string(marginX) + "," + std::to_string(marginY);
    // A frame one pixel wide or high has a half of 0, which not even a margin of 0 is below, so no
    // permitted range can be named.
    if (width / 2 == 0 || height / 2 == 0)
        return given + ": a " + std::to_string(width) + "x" + std::to_string(height) + " frame takes no crop margins";
    return "--crop " + std::to_string(marginX) + "," + std::to_string(marginY) +
           ": each margin must be at least 0 and less than half the frame (" + std::to_string(width) + "x" +
           std::to_string(height) + " takes at most " + std::to_string(std::max(0, width / 2 - 1)) + "," +
           std::to_string(std::max(0, height / 2 - 1)) + ")";
}

std::string RoiError(const RECT& roi, int width, int height) {
    // Right and bottom may equal the frame's size; only going beyond it is an error.
    if (roi.right <= width && roi.bottom <= height) return {};
    return "--roi " + std::to_string(roi.left) + "," + std::to_string(roi.top) + "," + std::to_string(roi.right) + "," +
           std::to_string(roi.bottom) + ": the region reaches outside the " + std::to_string(width) + "x" +
           std::to_string(height) + " frame (right at most " + std::to_string(width) + ", bottom at most " +
           std::to_string(height) + ")";
}

}  // namespace optiontext
