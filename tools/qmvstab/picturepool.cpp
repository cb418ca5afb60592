/*
 * Keeps pictures on a stack behind one mutex, so that Take returns the one Give received last.
 */
#include "picturepool.h"

EnginePicture PicturePool::Take() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.empty()) return {};
    EnginePicture picture = std::move(m_free.back());
    m_free.pop_back();
    return picture;
}

void PicturePool::Give(EnginePicture&& picture) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(std::move(picture));
}
