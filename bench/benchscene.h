// The benchmark clip: a camera that pans across a large textured scene while
// it shakes and rocks, filmed as bottom-up BGR24 frames.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct SceneOptions {
    int width = 1920;
    int height = 1080;
    int frames = 64;
    double panX = 2.5;     // pixels per frame to the right
    double panY = 0.75;    // pixels per frame down
    double shake = 6.0;    // largest shake in pixels
    double rock = 0.6;     // largest rotation in degrees
    uint32_t seed = 1;
};

// Row pitch of a frame: 3 bytes a pixel, rows padded to a multiple of 4.
inline int StrideOf(int width) { return (3 * width + 3) & ~3; }

class Scene {
public:
    explicit Scene(const SceneOptions& options);
    // Writes frame t (0-based) into `frame`, StrideOf(width) * height bytes.
    void Film(int t, uint8_t* frame) const;

private:
    uint8_t Texel(int x, int y, int channel) const;

    SceneOptions m_options;
    int m_canvasW, m_canvasH;
    std::vector<uint8_t> m_canvas;  // BGR, packed
};

}  // namespace bench
