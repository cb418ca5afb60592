/*
 * Compose clears the one picture it owns and has Place copy each source into its half; the
 * returned reference shows the new content after the next Compose.
 */
#include "sidebyside.h"

#include <algorithm>
#include <cstring>

EnginePicture& SideBySide::Compose(const EnginePicture& left, const EnginePicture& right) {
    std::memset(m_picture.Data(), 0, m_picture.Stride() * m_picture.Height());
    Place(left, 0);
    Place(right, m_halfWidth);
    return m_picture;
}

void SideBySide::Place(const EnginePicture& source, int halfLeft) {
    const int offsetX = (m_halfWidth - source.Width()) / 2;
    const int offsetY = (m_picture.Height() - source.Height()) / 2;
    // Where the source is wider than the half, the offset is negative: 140 columns in a half of
    // 100 give offsetX = -20, so copying starts at source column 20 and takes 100 columns, staying
    // out of the other half.
    const int firstX = std::max(0, -offsetX);
    const int columns = std::min(source.Width(), m_halfWidth - offsetX) - firstX;
    if (columns <= 0) return;
    for (int y = std::max(0, offsetY); y < std::min(m_picture.Height(), offsetY + source.Height()); ++y) {
        unsigned char* target = m_picture.TopRow(y) + 3 * static_cast<size_t>(halfLeft + offsetX + firstX);
        std::memcpy(target, source.TopRow(y - offsetY) + 3 * static_cast<size_t>(firstX), 3 * static_cast<size_t>(columns));
    }
}
