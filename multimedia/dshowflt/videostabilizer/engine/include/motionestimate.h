// The motion of one frame relative to the frame before it.
#pragma once

#include <cstdint>

struct MotionEstimate {
    int32_t dx = 0;      // pixels along the row
    int32_t dy = 0;      // pixels along the memory rows (bottom-up frames: up in the picture)
    double angle = 0.0;  // degrees; 0.0 with the translation-only model
};

// The same motion to a fraction of a pixel, as the precise mode has it.
struct SubPixelMotion {
    double dx = 0.0;
    double dy = 0.0;
    double angle = 0.0;  // degrees
    double scale = 1.0;  // the similarity's magnification

    static SubPixelMotion Of(const MotionEstimate& m) { return {double(m.dx), double(m.dy), m.angle}; }
};
