// A frame in the engine's layout: packed blue, green, red; bottom-up rows
// padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <vector>

class EnginePicture {
public:
    EnginePicture() = default;
    EnginePicture(int width, int height) { Resize(width, height); }

    void Resize(int width, int height);
    // The same buffer read as a smaller picture (the engine's cropped output
    // is packed at the start of its input-size buffer).
    void Reinterpret(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    size_t Stride() const { return StrideOf(m_width); }
    unsigned char* Data() { return m_bytes.data(); }
    const unsigned char* Data() const { return m_bytes.data(); }
    // Row y counted from the top of the picture.
    unsigned char* TopRow(int y) { return Data() + static_cast<size_t>(m_height - 1 - y) * Stride(); }
    const unsigned char* TopRow(int y) const { return Data() + static_cast<size_t>(m_height - 1 - y) * Stride(); }

    static size_t StrideOf(int width);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_bytes;
};
