// Wine's Media Session with its topology loader plays a clip through a
// topology of the media source, a transform node holding the stabilizer and
// a sample grabber sink taking RGB24 (or the decoder's own NV12 or I420,
// which the stabilizer takes as they are); every frame the grabber receives is
// compared with the native engine's frames of the same clip.
#pragma once

#include <mfapi.h>

#include <string>

namespace pipeline {

// `expectedPath`: the native engine's frames in the raw form.
// `expectedPath`: the native engine's frames in the raw form of `sinkSubtype`.
bool RunMediaSession(const std::wstring& clip, int window, const std::wstring& expectedPath,
                     const GUID& sinkSubtype = MFVideoFormat_RGB24);

}  // namespace pipeline
