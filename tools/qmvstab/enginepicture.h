// A frame in the engine's layout: by default packed blue, green, red in
// bottom-up rows padded to a multiple of 4 bytes; or the packed planes of
// another format the engine takes (vstab::FrameLayout::Packed).
#pragma once

#include "framelayout.h"

#include <cstddef>
#include <vector>

class EnginePicture {
public:
    EnginePicture() = default;
    EnginePicture(int width, int height, vstab::PixelFormat format = vstab::PixelFormat::kBgr24) {
        Resize(width, height, format);
    }

    void Resize(int width, int height, vstab::PixelFormat format = vstab::PixelFormat::kBgr24);
    // The same buffer read as a smaller picture (the engine's cropped output
    // is packed at the start of its input-size buffer).
    void Reinterpret(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    vstab::PixelFormat Format() const { return m_format; }
    // Where the planes of the picture lie in Data().
    vstab::FrameLayout Layout() const { return vstab::FrameLayout::Packed(m_format, m_width, m_height); }
    // RGB24 only: the row pitch and row y counted from the top.
    size_t Stride() const { return StrideOf(m_width); }
    unsigned char* Data() { return m_bytes.data(); }
    const unsigned char* Data() const { return m_bytes.data(); }
    unsigned char* TopRow(int y) { return Data() + static_cast<size_t>(m_height - 1 - y) * Stride(); }
    const unsigned char* TopRow(int y) const { return Data() + static_cast<size_t>(m_height - 1 - y) * Stride(); }

    static size_t StrideOf(int width);

private:
    int m_width = 0;
    int m_height = 0;
    vstab::PixelFormat m_format = vstab::PixelFormat::kBgr24;
    std::vector<unsigned char> m_bytes;
};
