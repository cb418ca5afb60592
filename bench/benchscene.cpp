/*
 * Builds a textured BGR canvas once from two layers of seeded noise, then samples it through a
 * moving, rotated window to produce each frame. The constructor does all the random work, so
 * filming only reads the canvas and a frame depends on nothing but the options and its index.
 * Frames can therefore be filmed in any order or repeated.
 */
#include "benchscene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Smooth value noise with cells of `cell` pixels, values 0..255.
std::vector<float> ValueNoise(int w, int h, int cell, std::mt19937& rng) {
    // One extra node serves a partial last cell and one the right or lower neighbour: w = 97, cell
    // = 48 gives 4 nodes, and x = 96 reads nodes 2 and 3.
    const int gw = w / cell + 2, gh = h / cell + 2;
    std::vector<float> grid(static_cast<size_t>(gw) * gh);
    for (float& g : grid) g = static_cast<float>(rng() % 256);
    std::vector<float> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int gy = y / cell;
        const float fy = static_cast<float>(y % cell) / cell;
        for (int x = 0; x < w; ++x) {
            const int gx = x / cell;
            const float fx = static_cast<float>(x % cell) / cell;
            const float* g = &grid[static_cast<size_t>(gy) * gw + gx];
            const float top = g[0] + (g[1] - g[0]) * fx;
            const float bottom = g[gw] + (g[gw + 1] - g[gw]) * fx;
            out[static_cast<size_t>(y) * w + x] = top + (bottom - top) * fy;
        }
    }
    return out;
}

}  // namespace

Scene::Scene(const SceneOptions& options) : m_options(options) {
    // The frame's diagonal bounds its extent at any angle; the pan's whole travel is added per
    // axis. The defaults give 2202 + 64 = 2266, then a width of 2266 + 160 + 64 = 2490.
    const int reach = static_cast<int>(std::hypot(options.width, options.height)) + 64;
    m_canvasW = reach + static_cast<int>(std::fabs(options.panX) * options.frames) + 64;
    m_canvasH = reach + static_cast<int>(std::fabs(options.panY) * options.frames) + 64;
    std::mt19937 rng(options.seed);
    const std::vector<float> coarse = ValueNoise(m_canvasW, m_canvasH, 48, rng);
    // Continues the same generator, so swapping the two calls would change the picture for a given
    // seed.
    const std::vector<float> fine = ValueNoise(m_canvasW, m_canvasH, 7, rng);
    m_canvas.resize(3 * static_cast<size_t>(m_canvasW) * m_canvasH);
    for (size_t i = 0; i < coarse.size(); ++i) {
        const float v = 0.6f * coarse[i] + 0.4f * fine[i];
        m_canvas[3 * i + 0] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        m_canvas[3 * i + 1] = static_cast<uint8_t>(std::clamp(0.5f * v + 0.5f * fine[i], 0.0f, 255.0f));
        m_canvas[3 * i + 2] = static_cast<uint8_t>(std::clamp(255.0f - coarse[i], 0.0f, 255.0f));
    }
}

uint8_t Scene::Texel(int x, int y, int channel) const {
    // Coordinates beyond the canvas repeat its edge pixels, which also covers the +1 neighbours
    // that Film reads.
    x = std::clamp(x, 0, m_canvasW - 1);
    y = std::clamp(y, 0, m_canvasH - 1);
    return m_canvas[(static_cast<size_t>(y) * m_canvasW + x) * 3 + channel];
}

void Scene::Film(int t, uint8_t* frame) const {
    const SceneOptions& o = m_options;
    // Shake and rock: a few incommensurate sines, so every frame differs.
    const double shakeX = o.shake * (0.6 * std::sin(1.7 * t) + 0.4 * std::sin(0.37 * t + 1.0));
    const double shakeY = o.shake * (0.5 * std::sin(2.3 * t + 0.5) + 0.5 * std::sin(0.61 * t));
    const double angle = o.rock * std::sin(0.9 * t + 0.3) * kPi / 180.0;
    // The pan is centred on the canvas: by default, shake aside, x runs from 1245 - 80 = 1165 at t
    // = 0 through 1245 at t = 32.
    const double centreX = m_canvasW / 2.0 - o.panX * o.frames / 2.0 + o.panX * t + shakeX;
    const double centreY = m_canvasH / 2.0 - o.panY * o.frames / 2.0 + o.panY * t + shakeY;
    const double c = std::cos(angle), s = std::sin(angle);
    const int stride = StrideOf(o.width);
    for (int row = 0; row < o.height; ++row) {
        // Row 0 is the picture's bottom line: for height 1080 its py is 539, and the last row's is
        // -540.
        const double py = (o.height - 1 - row) - o.height / 2.0;
        uint8_t* out = frame + static_cast<size_t>(row) * stride;
        for (int x = 0; x < o.width; ++x) {
            const double px = x - o.width / 2.0;
            const double sx = centreX + c * px - s * py;
            const double sy = centreY + s * px + c * py;
            // Floor, unlike a bare cast, rounds negatives down too, keeping fx and fy from going
            // below 0.
            const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
            const double fx = sx - ix, fy = sy - iy;
            for (int ch = 0; ch < 3; ++ch) {
                const double top = Texel(ix, iy, ch) + (Texel(ix + 1, iy, ch) - Texel(ix, iy, ch)) * fx;
                const double bottom =
                    Texel(ix, iy + 1, ch) + (Texel(ix + 1, iy + 1, ch) - Texel(ix, iy + 1, ch)) * fx;
                out[3 * x + ch] = static_cast<uint8_t>(top + (bottom - top) * fy + 0.5);
            }
        }
        for (int p = 3 * o.width; p < stride; ++p) out[p] = 0;
    }
}

}  // namespace bench
