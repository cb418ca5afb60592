// Frame layout conversion and motion-log lines of qmvstab --raw.
#include "rawstream.h"

#include "rawoptions.h"
#include "stabilizevideokernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the packing of top-down pictures into the engine's bottom-up, padded frames and back, the
// text of motion-log lines, and the cut mark in the log of a complete RunRaw. The layout test uses
// numbered bytes, i * 7 + 1 modulo 256, which do not repeat within its largest picture of 45
// bytes, so a misplaced byte shows. The cut test writes drawn scenes to a temporary stream, runs
// the tool on it and reads the log back.
std::vector<unsigned char> NumberedPicture(int width, int height) {
    std::vector<unsigned char> picture(3 * static_cast<size_t>(width) * height);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 7 + 1);
    return picture;
}

TEST(EngineFrameLayout, RowsAreFlippedAndPaddedToFourBytes) {
    // These widths meet every pad length: rows of 3, 6, 9, 12 and 15 bytes need 1, 2, 3, 0 and 1
    // pad bytes.
    for (int width : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const size_t stride = 3 * width + CStabilizeVideoKernel::RowPad(width);
        ASSERT_EQ(stride % 4, 0u);
        const std::vector<unsigned char> picture = NumberedPicture(width, height);
        // Marked pad bytes show that packing writes them (as zero) and nothing past the frame.
        std::vector<unsigned char> frame(stride * height + 4, 0xEE);
        PackEngineFrame(picture.data(), width, height, frame.data());
        for (int y = 0; y < height; ++y) {
            // With a height of 3, the picture's top row is the frame's last, at offset 2 * stride.
            const unsigned char* row = frame.data() + (height - 1 - y) * stride;
            for (int i = 0; i < 3 * width; ++i) EXPECT_EQ(row[i], picture[y * 3 * width + i]) << "row " << y;
            for (size_t i = 3 * width; i < stride; ++i) EXPECT_EQ(row[i], 0) << "pad of row " << y;
        }
        for (size_t i = stride * height; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0xEE);

        // Four marked bytes beyond the picture show whether unpacking writes too far.
        std::vector<unsigned char> back(picture.size() + 4, 0xEE);
        UnpackEngineFrame(frame.data(), width, height, back.data());
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), back.begin()));
        for (size_t i = picture.size(); i < back.size(); ++i) EXPECT_EQ(back[i], 0xEE);
    }
}

// The flags say which motions exist; a motion without its flag is ignored.
struct LogCase {
    int number;
    bool hasEstimate;
    MotionEstimate estimate;
    bool hasCorrection;
    MotionEstimate correction;
    const char* expected;
};

// A missing estimate is written as a dash, but a missing correction adds nothing. A negative zero
// angle keeps its sign and prints as -0.
TEST(MotionLogLine, Formats) {
    const LogCase cases[] = {
        {1, false, {}, false, {}, "1 -"},
        {2, true, {3, -2, 0.0}, false, {}, "2 3 -2 0"},
        {17, true, {1, 0, 0.0}, true, {-2, 1, -0.0}, "17 1 0 0 -2 1 -0"},
        {40, false, {}, true, {0, -1, 0.25}, "40 - 0 -1 0.25"},
        // Angles keep every digit, so logs compare exactly.
        {5, true, {0, 0, 0.1}, true, {0, 0, -1.0 / 3}, "5 0 0 0.10000000000000001 0 0 -0.33333333333333331"},
        {6, true, {-2147483647 - 1, 2147483647, 1e-300}, false, {}, "6 -2147483648 2147483647 1e-300"},
    };
    for (const LogCase& c : cases) {
        EXPECT_EQ(MotionLogLine(c.number, c.hasEstimate ? &c.estimate : nullptr,
                                c.hasCorrection ? &c.correction : nullptr),
                  c.expected);
    }
}

// A textured picture moved right by `shift` pixels; `scene` picks one of
// two unrelated patterns.
std::vector<unsigned char> Scene(int width, int height, int scene, double shift) {
    std::vector<unsigned char> picture(3 * static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Sampling at x - shift moves the pattern right, also by fractions of a pixel.
            const double u = x - shift;
            const double v = scene == 0 ? 128 + 60 * std::sin(u / 7.0) + 50 * std::sin(y / 5.0 + u / 11.0)
                                        : 128 + 70 * std::cos(u / 3.1 + y / 9.0) * std::sin(y / 4.3);
            // Scene 0 spans at most 18..238 and scene 1 58..198, so the clamp leaves both patterns
            // unclipped.
            const unsigned char level = static_cast<unsigned char>(std::lround(std::fmin(std::fmax(v, 0), 255)));
            for (int c = 0; c < 3; ++c) picture[3 * (static_cast<size_t>(y) * width + x) + c] = level;
        }
    return picture;
}

// The precise mode's motion log ends the line of the first frame after a
// scene cut with `cut`, and no other line.
TEST(RawStream, TheMotionLogMarksASceneCut) {
    const int w = 160, h = 120, frames = 16, cutAt = 9;
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(in && out && err);
    for (int t = 0; t < frames; ++t) {
        // The shift cycles through 0, 0.7 and 1.4 pixels, so there is motion within both scenes
        // and not just at the cut.
        const std::vector<unsigned char> picture = Scene(w, h, t < cutAt ? 0 : 1, 0.7 * (t % 3));
        ASSERT_EQ(std::fwrite(picture.data(), 1, picture.size(), in), picture.size());
    }
    // The stream was written and is now read, which needs a repositioning in between.
    std::rewind(in);
    const std::string log = testing::TempDir() + "cut.motion";
    RawOptions options;
    ASSERT_EQ(ParseRawOptions({"--raw", "160x120", "--mode", "precise", "--window", "4", "--motion-log", log}, options),
              "");
    ASSERT_EQ(RunRaw(options, in, out, err), 0);
    std::ifstream lines(log);
    std::string line;
    std::vector<int> cuts;
    // The length test keeps size() - 4 from wrapping on short lines; stoi reads the frame number
    // and stops at the blank.
    while (std::getline(lines, line))
        if (line.size() > 4 && line.compare(line.size() - 4, 4, " cut") == 0) cuts.push_back(std::stoi(line));
    // Comparing the whole list catches a missing mark as well as an extra one.
    EXPECT_EQ(cuts, std::vector<int>{cutAt + 1});  // numbered from 1
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
