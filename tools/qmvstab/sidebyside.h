// Puts two pictures side by side in one of twice the width: each centred
// in its half, cut where it is larger, on black where it is smaller.
#pragma once

#include "enginepicture.h"

class SideBySide {
public:
    SideBySide(int halfWidth, int height) : m_picture(2 * halfWidth, height), m_halfWidth(halfWidth) {}

    EnginePicture& Compose(const EnginePicture& left, const EnginePicture& right);

private:
    void Place(const EnginePicture& source, int halfLeft);

    EnginePicture m_picture;
    int m_halfWidth;
};
