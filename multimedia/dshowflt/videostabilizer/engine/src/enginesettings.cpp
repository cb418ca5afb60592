#include "enginesettings.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Half of `value`, rounded down also for negative values (an arithmetic
// shift in C++20).
int HalfRoundedDown(int value) { return value >> 1; }

// Orders an edge pair and gives a zero-length pair one pixel. Both values are
// non-negative here, so `high + 1` only happens for high == 0.
template <typename Edge>
void OrderEdges(Edge& low, Edge& high) {
    if (high < low) std::swap(low, high);
    if (low == high) {
        if (low <= 0)
            ++high;
        else
            --low;
    }
}

int ClampMargin(int margin, int size) {
    const int half = HalfRoundedDown(size);
    if (margin >= half) margin = half - 1;
    return std::max(margin, 0);
}

}  // namespace

void NormalizeRoi(RECT& rect, int width, int height) {
    // RECT's fields are LONG on Windows and int32_t elsewhere.
    using Edge = decltype(rect.left);
    for (Edge* edge : {&rect.left, &rect.top, &rect.right, &rect.bottom}) *edge = std::max<Edge>(*edge, 0);
    OrderEdges(rect.left, rect.right);
    OrderEdges(rect.top, rect.bottom);

    // Left and top are already inside; only the far edges can leave the frame.
    rect.right = std::min<Edge>(rect.right, width);
    rect.bottom = std::min<Edge>(rect.bottom, height);
    if (rect.left >= rect.right || rect.top >= rect.bottom) rect = RECT{0, 0, 0, 0};
}

void ClampMargins(int& marginX, int& marginY, int width, int height) {
    marginX = ClampMargin(marginX, width);
    marginY = ClampMargin(marginY, height);
}

namespace vstab {

EngineSettings EngineSettings::ForFrame(int width, int height) {
    EngineSettings settings;
    settings.width = width;
    settings.height = height;
    settings.roi = RECT{0, 0, width, height};
    return settings;
}

void EngineSettings::SetRegionOfInterest(bool enabled, RECT region) {
    if (enabled)
        NormalizeRoi(region, width, height);
    else
        region = RECT{0, 0, width, height};
    roi = region;
}

void EngineSettings::SetCropMargins(bool enabled, int x, int y) {
    if (enabled)
        ClampMargins(x, y, width, height);
    else
        x = y = 0;
    marginX = x;
    marginY = y;
}

}  // namespace vstab
