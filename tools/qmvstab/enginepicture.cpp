#include "enginepicture.h"

#include "stabilizevideokernel.h"

void EnginePicture::Resize(int width, int height) {
    m_width = width;
    m_height = height;
    m_bytes.resize(StrideOf(width) * static_cast<size_t>(height));
}

void EnginePicture::Reinterpret(int width, int height) {
    m_width = width;
    m_height = height;
}

size_t EnginePicture::StrideOf(int width) {
    return 3 * static_cast<size_t>(width) + CStabilizeVideoKernel::RowPad(width);
}
