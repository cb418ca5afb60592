/*
 * Sizes one buffer for either padded BGR24 rows or another format's packed planes.
 */
#include "enginepicture.h"

#include "stabilizevideokernel.h"

void EnginePicture::Resize(int width, int height, vstab::PixelFormat format) {
    m_width = width;
    m_height = height;
    m_format = format;
    m_bytes.resize(format == vstab::PixelFormat::kBgr24 ? StrideOf(width) * static_cast<size_t>(height)
                                                       : vstab::FrameLayout::Packed(format, width, height).size);
}

// Buffer and format stay as they are, so the new size must not need more bytes than the buffer
// has.
void EnginePicture::Reinterpret(int width, int height) {
    m_width = width;
    m_height = height;
}

size_t EnginePicture::StrideOf(int width) {
    return 3 * static_cast<size_t>(width) + CStabilizeVideoKernel::RowPad(width);
}
