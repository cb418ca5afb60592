// Wine's Source Reader decodes a clip, Wine's video processor MFT turns
// decoded I420 into RGB24 where the reader cannot, and the test feeds the
// stabilizer by hand: it writes the RGB24 frames it fed and every frame the
// stabilizer gave, after the drain, and checks the time stamps. With
// `native` the reader's decoder output (NV12 or I420, the one named first
// where the decoder gives both) goes into the
// stabilizer as it is, without a video processor; the format's name for
// `qmvstab --pix-fmt` is printed as "pix-fmt: NAME".
#pragma once

#include <string>

namespace pipeline {

// True when the run kept its rules; `expectedFrames` is the clip's length.
enum class NativeFormat { kNone, kNv12First, kI420First };
bool RunSourceReader(const std::wstring& clip, int window, int expectedFrames, const std::wstring& fedPath,
                     const std::wstring& outPath, NativeFormat native = NativeFormat::kNone);

}  // namespace pipeline
