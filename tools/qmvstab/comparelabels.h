// The names of the comparison video's halves, "original" and "stabilized",
// drawn in the top-left corner of each: white text on a darkened box, sized
// to the picture. The text is rendered once (cairo) and blended into every
// frame.
#pragma once

#include "enginepicture.h"

#include <string>
#include <vector>

class CompareLabels {
public:
    // For side-by-side pictures of two `halfWidth` x `height` halves.
    CompareLabels(int halfWidth, int height);

    void DrawOn(EnginePicture& both) const;

private:
    struct Label {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> coverage;  // 0..255, row by row from the top
    };
    static Label Render(const std::string& text, double fontSize);
    void Blend(EnginePicture& picture, const Label& label, int left) const;

    int m_halfWidth;
    int m_margin;
    Label m_original;
    Label m_stabilized;
};
