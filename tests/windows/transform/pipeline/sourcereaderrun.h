// Wine's Source Reader decodes a clip, Wine's video processor MFT turns
// decoded I420 into RGB24 where the reader cannot, and the test feeds the
// stabilizer by hand: it writes the RGB24 frames it fed and every frame the
// stabilizer gave, after the drain, and checks the time stamps.
#pragma once

#include <string>

namespace pipeline {

// True when the run kept its rules; `expectedFrames` is the clip's length.
bool RunSourceReader(const std::wstring& clip, int window, int expectedFrames, const std::wstring& fedPath,
                     const std::wstring& outPath);

}  // namespace pipeline
