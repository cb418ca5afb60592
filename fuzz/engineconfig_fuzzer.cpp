// Fuzzes the settings normalisation with any ints: the region it makes lies
// in the frame or is empty, the margins it makes are in the engine's range,
// both leave values already valid alone and keep what they made.
#include "enginesettings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "engineconfig fuzzer: %s\n", what);
    std::abort();
}

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool IsEmptyRect(const RECT& r) { return Same(r, RECT{0, 0, 0, 0}); }

bool InsideFrame(const RECT& r, int width, int height) {
    return 0 <= r.left && r.left < r.right && r.right <= width && 0 <= r.top && r.top < r.bottom &&
           r.bottom <= height;
}

void CheckRoi(const RECT& given, int width, int height) {
    RECT rect = given;
    NormalizeRoi(rect, width, height);
    Require(IsEmptyRect(rect) || InsideFrame(rect, width, height), "region outside the frame and not empty");
    if (InsideFrame(given, width, height)) Require(Same(rect, given), "a region inside the frame was changed");
    if (width >= 1 && height >= 1 && given.left >= 0 && given.top >= 0 && given.left < width && given.top < height)
        Require(!IsEmptyRect(rect), "a region starting inside the frame was dropped");
    // The empty result is no fixed point: as a stored region {0, 0, 0, 0}
    // means the first pixel, which is what normalising it again gives.
    if (IsEmptyRect(rect)) return;
    RECT again = rect;
    NormalizeRoi(again, width, height);
    Require(Same(again, rect), "normalising twice changed the region");
}

bool MarginInRange(int margin, int size) { return size < 2 ? margin == 0 : 0 <= margin && margin < size / 2; }

void CheckMargins(int givenX, int givenY, int width, int height) {
    int mx = givenX, my = givenY;
    ClampMargins(mx, my, width, height);
    Require(MarginInRange(mx, width) && MarginInRange(my, height), "margins outside 0 <= m < size / 2");
    if (MarginInRange(givenX, width)) Require(mx == givenX, "a horizontal margin in range was changed");
    if (MarginInRange(givenY, height)) Require(my == givenY, "a vertical margin in range was changed");
    int againX = mx, againY = my;
    ClampMargins(againX, againY, width, height);
    Require(againX == mx && againY == my, "clamping twice changed the margins");
}

// Small sizes and edges near the frame most of the time, any int otherwise.
int Value(FuzzedDataProvider& data) {
    if (data.ConsumeBool()) return data.ConsumeIntegral<int>();
    return data.ConsumeIntegralInRange(-3, 4100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const int width = Value(data), height = Value(data);
    const RECT roi = {Value(data), Value(data), Value(data), Value(data)};
    const int marginX = Value(data), marginY = Value(data);
    CheckRoi(roi, width, height);
    CheckMargins(marginX, marginY, width, height);
    return 0;
}
