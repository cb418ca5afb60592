// The encoder and muxer side of the file mode on frames made here.
#include "mediawriter.h"
#include "stagedoutput.h"
#include "stopsignal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

VideoSettings SmallH264() {
    VideoSettings s;
    s.codec = "libx264";
    s.preset = "medium";
    s.width = 64;
    s.height = 48;
    s.timeBase = {1, 25};
    s.frameRate = {25, 1};
    return s;
}

void FillFrame(AVFrame* frame, const MediaWriter& writer, int n) {
    frame->format = writer.PixelFormat();
    frame->width = writer.Width();
    frame->height = writer.Height();
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? frame->height / 2 : frame->height); ++y)
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(x * 3 + y + n * 7);
    frame->pts = n;
}

// libx264 holds the frames of its look-ahead until the flush: a stop asked
// for then ends the flush between two packets instead of finishing the file.
TEST(MediaWriter, AStopDuringTheFinalFlushEndsIt) {
    const fs::path target =
        fs::path(::testing::TempDir()) / ("qmvstab_flush_stop_" + std::to_string(getpid()) + ".mp4");
    StagedOutput staged(target.string());
    MediaWriter writer(target.string(), staged.Staging());
    writer.AddVideo(SmallH264(), nullptr, nullptr);
    writer.Open();
    for (int n = 0; n < 30; ++n) {
        FramePtr frame(av_frame_alloc());
        FillFrame(frame.get(), writer, n);
        writer.WriteFrame(frame.get(), 1);
    }
    EXPECT_LT(writer.VideoPackets(), 30);  // some are still in the encoder
    SimulateStopSignal(SIGINT);
    EXPECT_THROW(writer.Finish(), StopRequested);
    SimulateStopSignal(0);
    EXPECT_LT(writer.VideoPackets(), 30);
    staged.Discard();
    EXPECT_FALSE(fs::exists(staged.Staging()));
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
