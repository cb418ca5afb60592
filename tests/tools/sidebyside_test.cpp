// The side-by-side picture of the comparison video.
#include "sidebyside.h"

#include <gtest/gtest.h>

namespace {

// Every pixel's blue byte is `value`, its green byte its row from the top.
EnginePicture Filled(int width, int height, unsigned char value) {
    EnginePicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            picture.TopRow(y)[3 * x] = value;
            picture.TopRow(y)[3 * x + 1] = static_cast<unsigned char>(y);
            picture.TopRow(y)[3 * x + 2] = 0;
        }
    return picture;
}

unsigned char Blue(const EnginePicture& p, int x, int y) { return p.TopRow(y)[3 * x]; }
unsigned char Green(const EnginePicture& p, int x, int y) { return p.TopRow(y)[3 * x + 1]; }

TEST(SideBySide, SameSizePicturesFillTheirHalves) {
    SideBySide sideBySide(5, 3);  // odd widths: rows of the result are padded
    const EnginePicture& both = sideBySide.Compose(Filled(5, 3, 10), Filled(5, 3, 20));
    ASSERT_EQ(both.Width(), 10);
    ASSERT_EQ(both.Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(Blue(both, x, y), x < 5 ? 10 : 20) << x << "," << y;
            EXPECT_EQ(Green(both, x, y), y) << "rows keep their order";
        }
}

TEST(SideBySide, ASmallerPictureIsCentredOnBlack) {
    SideBySide sideBySide(6, 4);
    const EnginePicture& both = sideBySide.Compose(Filled(6, 4, 10), Filled(2, 2, 20));
    for (int y = 0; y < 4; ++y)
        for (int x = 6; x < 12; ++x) {
            const bool inside = x >= 8 && x < 10 && y >= 1 && y < 3;
            EXPECT_EQ(Blue(both, x, y), inside ? 20 : 0) << x << "," << y;
        }
    EXPECT_EQ(Green(both, 8, 1), 0);  // the small picture's own top row
}

TEST(SideBySide, ALargerPictureIsCutToItsHalf) {
    SideBySide sideBySide(4, 2);
    const EnginePicture& both = sideBySide.Compose(Filled(8, 4, 10), Filled(4, 2, 20));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(Blue(both, x, 0), 10);
        EXPECT_EQ(Green(both, x, 0), 1);  // rows 1 and 2 of the 4 are the middle
        EXPECT_EQ(Blue(both, 4 + x, 0), 20);
    }
}

}  // namespace
