// Wine's Media Session with its topology loader plays a clip through a
// topology of the media source, a transform node holding the stabilizer and
// a sample grabber sink taking RGB24; every frame the grabber receives is
// compared with the native engine's frames of the same clip.
#pragma once

#include <string>

namespace pipeline {

// `expectedPath`: the native engine's frames in the raw form.
bool RunMediaSession(const std::wstring& clip, int window, const std::wstring& expectedPath);

}  // namespace pipeline
