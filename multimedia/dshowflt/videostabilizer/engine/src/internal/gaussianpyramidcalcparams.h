// One level of the motion-estimation pyramid: the grey images of the newest
// frame and of the frame before, and the motion this level measured.
#pragma once

#include "matrix.h"

#include <memory>

class GaussianPyramidCalcParams {
public:
    // Without `images` the level has its size and motion but no images (a
    // level only passed through on the way to the next).
    GaussianPyramidCalcParams(int width, int height, bool images = true);
    virtual ~GaussianPyramidCalcParams() = default;

    GaussianPyramidCalcParams(const GaussianPyramidCalcParams&) = delete;
    GaussianPyramidCalcParams& operator=(const GaussianPyramidCalcParams&) = delete;

    // False when one of the two images could not be allocated.
    bool IsAllocated() const;
    // The current image becomes the previous one and vice versa; no pixel moves.
    void SwapImages();

    int m_nWidth;   // nominal width; a centre cut may make m_pCurrent narrower
    int m_nHeight;  // nominal height
    std::unique_ptr<Matrix<int>> m_pPrevious;
    std::unique_ptr<Matrix<int>> m_pCurrent;
    int m_nDx = 0;          // level 0: level-0 pixels; higher levels: doubled, in pixels of the level below
    int m_nDy = 0;
    double m_dAngle = 0.0;  // degrees

private:
    bool m_bImages;
};
