#include "engine_reference.h"

#include <stabilizevideokernel.h>

#include <gtest/gtest.h>

namespace transformtest {

std::vector<std::vector<BYTE>> EngineOutputs(const EngineConfig& config, const std::vector<std::vector<BYTE>>& frames) {
    CStabilizeVideoKernel engine;
    RECT roi = config.roi;
    if (IsRectEmpty(&roi)) roi = RECT{0, 0, static_cast<LONG>(config.width), static_cast<LONG>(config.height)};
    const unsigned char fill[3] = {0, 0, 0};
    EXPECT_TRUE(engine.Initialize(config.width, config.height, &roi, 0, 2, config.window, fill, config.marginX,
                                  config.marginY, 1, config.clipping));
    std::vector<std::vector<BYTE>> outputs;
    for (std::vector<BYTE> frame : frames) {
        bool noOutput = false;
        EXPECT_TRUE(engine.ProcessFrame(frame.data(), &noOutput));
        if (!noOutput) outputs.push_back(std::move(frame));
    }
    for (;;) {
        std::vector<BYTE> frame(frames.empty() ? 0 : frames.front().size());
        bool noOutput = false;
        EXPECT_TRUE(engine.DrainFrame(frame.data(), &noOutput));
        if (noOutput) break;
        outputs.push_back(std::move(frame));
    }
    return outputs;
}

}  // namespace transformtest
