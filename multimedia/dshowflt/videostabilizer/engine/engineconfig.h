// Turns stored settings into values the engine's Initialize accepts: the
// command-line tool and the Windows settings object both pass their region of
// interest and crop margins through here.
#pragma once

#include "enginerect.h"

// Makes `rect` (picture coordinates, right and bottom exclusive) a region
// inside a width x height frame: negative values become 0, reversed edges are
// swapped, a zero-width or zero-height region is widened by one pixel, and the
// result is intersected with the frame. A region wholly outside the frame
// becomes {0, 0, 0, 0}, which the engine runs in pass-through.
void NormalizeRoi(RECT& rect, int width, int height);

// Limits the crop margins to the engine's range 0 <= margin < size / 2 for
// frames at least 2 pixels wide and high.
void ClampMargins(int& marginX, int& marginY, int width, int height);
