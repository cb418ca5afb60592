/*
 * Runs the stabilization engine over a list of frames and collects each frame it gives out, first
 * while feeding and then while draining. The engine holds frames back, so early calls may yield
 * nothing and the drain delivers the rest in order.
 */
#include "engine_reference.h"

#include <stabilizevideokernel.h>

#include <gtest/gtest.h>

namespace transformtest {

std::vector<std::vector<BYTE>> EngineOutputs(const EngineConfig& config, const std::vector<std::vector<BYTE>>& frames) {
    CStabilizeVideoKernel engine;
    RECT roi = config.roi;
    // An empty rectangle stands for the whole frame: 640 by 480 becomes {0, 0, 640, 480}.
    if (IsRectEmpty(&roi)) roi = RECT{0, 0, static_cast<LONG>(config.width), static_cast<LONG>(config.height)};
    const unsigned char fill[3] = {0, 0, 0};
    if (config.format == vstab::PixelFormat::kBgr24) {
        EXPECT_TRUE(engine.Initialize(config.width, config.height, &roi, 0, 2, config.window, fill, config.marginX,
                                      config.marginY, 1, config.clipping));
    } else {
        // The same defaults through the settings type, which carries the format.
        vstab::EngineSettings s = vstab::EngineSettings::ForFrame(config.width, config.height);
        s.roi = roi, s.window = config.window, s.marginX = config.marginX, s.marginY = config.marginY;
        s.clipping = config.clipping, s.format = config.format;
        EXPECT_TRUE(engine.Initialize(s));
    }
    std::vector<std::vector<BYTE>> outputs;
    // Taken by value, because the engine writes its output into the buffer it is given and the
    // caller's frames must stay unchanged.
    for (std::vector<BYTE> frame : frames) {
        bool noOutput = false;
        EXPECT_TRUE(engine.ProcessFrame(frame.data(), &noOutput));
        if (!noOutput) outputs.push_back(std::move(frame));
    }
    for (;;) {
        // Drained frames have no input buffer, so one of the first frame's size is made for each.
        std::vector<BYTE> frame(frames.empty() ? 0 : frames.front().size());
        bool noOutput = false;
        EXPECT_TRUE(engine.DrainFrame(frame.data(), &noOutput));
        if (noOutput) break;
        outputs.push_back(std::move(frame));
    }
    return outputs;
}

}  // namespace transformtest
