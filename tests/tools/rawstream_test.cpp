// Frame layout conversion and motion-log lines of qmvstab --raw.
#include "rawstream.h"

#include "stabilizevideokernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<unsigned char> NumberedPicture(int width, int height) {
    std::vector<unsigned char> picture(3 * static_cast<size_t>(width) * height);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 7 + 1);
    return picture;
}

TEST(EngineFrameLayout, RowsAreFlippedAndPaddedToFourBytes) {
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
            const unsigned char* row = frame.data() + (height - 1 - y) * stride;
            for (int i = 0; i < 3 * width; ++i) EXPECT_EQ(row[i], picture[y * 3 * width + i]) << "row " << y;
            for (size_t i = 3 * width; i < stride; ++i) EXPECT_EQ(row[i], 0) << "pad of row " << y;
        }
        for (size_t i = stride * height; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0xEE);

        std::vector<unsigned char> back(picture.size() + 4, 0xEE);
        UnpackEngineFrame(frame.data(), width, height, back.data());
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), back.begin()));
        for (size_t i = picture.size(); i < back.size(); ++i) EXPECT_EQ(back[i], 0xEE);
    }
}

struct LogCase {
    int number;
    bool hasEstimate;
    MotionEstimate estimate;
    bool hasCorrection;
    MotionEstimate correction;
    const char* expected;
};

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

}  // namespace
