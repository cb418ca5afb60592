// The labels of the comparison video's halves.
#include "comparelabels.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

EnginePicture Grey(int width, int height) {
    EnginePicture picture(width, height);
    for (int y = 0; y < height; ++y) std::fill_n(picture.TopRow(y), 3 * width, 128);
    return picture;
}

// The columns of rows [top, bottom) within [left, right) that the labels changed.
int ChangedColumns(const EnginePicture& p, int left, int right, int top, int bottom) {
    int changed = 0;
    for (int x = left; x < right; ++x)
        for (int y = top; y < bottom; ++y)
            if (p.TopRow(y)[3 * x] != 128) {
                ++changed;
                break;
            }
    return changed;
}

bool HasWhiteText(const EnginePicture& p, int left, int right, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (p.TopRow(y)[3 * x] > 200) return true;
    return false;
}

TEST(CompareLabels, EachHalfIsNamedInItsTopLeftCorner) {
    const int half = 160, height = 120;
    EnginePicture both = Grey(2 * half, height);
    CompareLabels(half, height).DrawOn(both);
    EXPECT_TRUE(HasWhiteText(both, 0, half, 0, height / 4));
    EXPECT_TRUE(HasWhiteText(both, half, 2 * half, 0, height / 4));
    // "stabilized" is the longer word; the lower half of the picture is untouched.
    const int original = ChangedColumns(both, 0, half, 0, height);
    const int stabilized = ChangedColumns(both, half, 2 * half, 0, height);
    EXPECT_GT(original, 10);
    EXPECT_GT(stabilized, original);
    EXPECT_LT(stabilized, half);
    EXPECT_EQ(ChangedColumns(both, 0, 2 * half, height / 2, height), 0);
}

TEST(CompareLabels, ATinyPictureIsCutNotOverrun) {
    EnginePicture both = Grey(2 * 8, 6);
    CompareLabels(8, 6).DrawOn(both);  // labels larger than the halves
    // The left label stays in the left half.
    EXPECT_EQ(ChangedColumns(both, 0, 8, 0, 6), 8 - 2);
}

}  // namespace
