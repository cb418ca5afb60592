// Parsing of option values shared by the raw and the file mode.
#pragma once

#include "enginerect.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace optiontext {

// A whole decimal int, sign allowed; nothing before or after it.
std::optional<int> ParseInt(std::string_view text);

// Exactly `count` ints separated by `separator`.
std::optional<std::vector<int>> ParseIntList(std::string_view text, size_t count, char separator = ',');

// The message for a value an option does not take.
std::string Bad(const std::string& option, const std::string& value, const std::string& expected);

// The rule of --crop in both modes: each margin below half the frame's
// size in its direction. Empty if MX,MY fit a WxH frame, else the message.
std::string CropMarginError(int marginX, int marginY, int width, int height);

// The rule of --roi in both modes: the region lies within a WxH frame.
// Empty if it does, else the message.
std::string RoiError(const RECT& roi, int width, int height);

}  // namespace optiontext
