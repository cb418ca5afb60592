// Rectangle type of the engine's interface.
//
// On Windows the engine takes the platform's RECT, from <windef.h> alone: no
// <windows.h>, and no macro of the client's (NOMINMAX, WIN32_LEAN_AND_MEAN)
// is set or changed here. Elsewhere it provides a struct with the same
// layout: four 32-bit signed values left, top, right, bottom, right and
// bottom exclusive.
#pragma once

#ifdef _WIN32
#include <windef.h>
#else
#include <cstdint>

typedef struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
#endif
