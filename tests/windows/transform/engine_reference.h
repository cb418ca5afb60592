// The stabilization engine run directly on the frames a test feeds the
// transform: what the transform must deliver, frame for frame.
#pragma once

#include <windows.h>

#include <framelayout.h>

#include <vector>

namespace transformtest {

// The engine's configuration as the settings' defaults give it, with the
// fields the tests vary.
struct EngineConfig {
    UINT32 width = 0, height = 0;
    int window = 32;
    RECT roi = {0, 0, 0, 0};  // empty: the whole frame
    int marginX = 0, marginY = 0;
    int clipping = 0;  // outline, crop, crop and stretch
    vstab::PixelFormat format = vstab::PixelFormat::kBgr24;
};

// Frames in the engine's layout of the format (RGB bottom-up) in, every output frame out, the drain included.
std::vector<std::vector<BYTE>> EngineOutputs(const EngineConfig& config, const std::vector<std::vector<BYTE>>& frames);

}  // namespace transformtest
