// Engine pictures handed back by the pipeline's last stage for its first to
// fill again: a 1080p picture is 6 MB, not allocated and faulted in anew for
// every frame. Safe to use from any thread.
#pragma once

#include "enginepicture.h"

#include <mutex>
#include <vector>

class PicturePool {
public:
    // A picture given back earlier, else an empty one.
    EnginePicture Take();
    void Give(EnginePicture&& picture);

private:
    std::mutex m_mutex;
    std::vector<EnginePicture> m_free;
};
