// The text of the progress line.
#include "progressline.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, ShowsFramesSpeedAndTimeLeft) {
    struct Case {
        int64_t done, total;
        double seconds;
        const char* text;
    };
    // The time left is the remaining frames divided by the speed so far: 10 of 10000 in 2 s is 5
    // fps, and 9990 / 5 = 1998 s, shown as 33:18. The share done, 0.1 % there, shows as 0 %. With
    // no time elapsed both the speed and the time left are zero.
    const Case cases[] = {
        {30, 300, 1.0, "frame 30 of 300 (10%), 30.0 fps, 0:09 left"},
        {300, 300, 4.0, "frame 300 of 300 (100%), 75.0 fps, 0:00 left"},
        {10, 10000, 2.0, "frame 10 of 10000 (0%), 5.0 fps, 33:18 left"},
        // A container that announced too few frames: no negative time.
        {12, 10, 1.0, "frame 12 of 10 (100%), 12.0 fps, 0:00 left"},
        {0, 100, 0.0, "frame 0 of 100 (0%), 0.0 fps, 0:00 left"},
        {45, 0, 3.0, "frame 45, 15.0 fps"},  // total unknown
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressLine::Format(c.done, c.total, c.seconds), c.text);
}

TEST(ProgressLine, DisabledDrawsNothing) {
    // Output to the temporary file would move its position, so a position of 0 after both calls
    // shows that neither wrote a byte.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressLine line(out, false, 10);
    line.Update(5);
    line.Clear();
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

}  // namespace
