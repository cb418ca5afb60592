/*
 * Keeps a level's two grey images behind pointers, so moving on a frame swaps pointers and an
 * allocation failure shows only in IsAllocated().
 */
#include "gaussianpyramidcalcparams.h"

#include "engineallocation.h"

#include <utility>

GaussianPyramidCalcParams::GaussianPyramidCalcParams(int width, int height, bool images)
    : m_nWidth(width), m_nHeight(height), m_bImages(images) {
    if (!images) return;
    m_pPrevious = vstab::NewObject<Matrix<int>>(width, height);
    m_pCurrent = vstab::NewObject<Matrix<int>>(width, height);
}

bool GaussianPyramidCalcParams::IsAllocated() const {
    // Null images are intended here, so they don't count as a failure.
    if (!m_bImages) return true;
    return m_pPrevious && m_pPrevious->IsAllocated() && m_pCurrent && m_pCurrent->IsAllocated();
}

void GaussianPyramidCalcParams::SwapImages() { std::swap(m_pPrevious, m_pCurrent); }
