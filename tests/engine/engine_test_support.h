// Helpers shared by the engine tests: guarded frame buffers, synthetic
// content, the engine's configuration, and the kernel tiers to run.
#pragma once

#include "stabilizevideokernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vstab {
// Test output names a tier by its name.
inline void PrintTo(KernelTier tier, std::ostream* os) { *os << KernelTierName(tier); }
}  // namespace vstab

namespace enginetest {

// Names of parameterised cases, built from their fields, so that ctest and
// --gtest_filter name the same case in every build. A test name allows only
// letters, digits and underscores: a minus sign is written m, a decimal
// point p ("angle_m2p7" for -2.7).
inline std::string NameOf(double value) {
    std::ostringstream text;
    text << value;
    std::string name;
    for (char c : text.str()) {
        if (c == '-')
            name += 'm';
        else if (c == '.')
            name += 'p';
        else if (c != '+')
            name += c;
    }
    return name;
}

// "label" followed by the value: Field("w", 37) is "w37".
inline std::string Field(const char* label, double value) {
    std::ostringstream name;
    name << label << NameOf(value);
    return name.str();
}

// The parts joined by underscores.
template <typename... Parts>
std::string CaseName(const Parts&... parts) {
    std::ostringstream name;
    const char* separator = "";
    ((name << separator << parts, separator = "_"), ...);
    return name.str();
}

// Row pitch of a packed 24-bit frame, computed the way a host computes it.
inline int StrideOf(int w) { return ((24 * w + 31) / 32) * 4; }

// A byte buffer with guard bands on both sides, so that writes outside the
// caller's area show up.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    explicit GuardedBuffer(size_t size, uint8_t fill = 0)
        : m_size(size), m_bytes(size + 2 * kGuard, fill) {
        std::fill(m_bytes.begin(), m_bytes.begin() + kGuard, kGuardByte);
        std::fill(m_bytes.end() - kGuard, m_bytes.end(), kGuardByte);
    }
    uint8_t* data() { return m_bytes.data() + kGuard; }
    const uint8_t* data() const { return m_bytes.data() + kGuard; }
    size_t size() const { return m_size; }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (m_bytes[i] != kGuardByte || m_bytes[kGuard + m_size + i] != kGuardByte) return false;
        }
        return true;
    }

private:
    size_t m_size;
    std::vector<uint8_t> m_bytes;
};

// A W x H RGB24 frame, bottom-up: memory row y is picture row H - 1 - y.
class Frame : public GuardedBuffer {
public:
    Frame(int w, int h, uint8_t fill = 0)
        : GuardedBuffer(static_cast<size_t>(StrideOf(w)) * h, fill), w(w), h(h), stride(StrideOf(w)) {}

    uint8_t* Px(int x, int y) { return data() + static_cast<size_t>(y) * stride + 3 * x; }
    const uint8_t* Px(int x, int y) const { return data() + static_cast<size_t>(y) * stride + 3 * x; }
    void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = Px(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    bool PixelIs(int x, int y, const uint8_t bgr[3]) const {
        const uint8_t* p = Px(x, y);
        return p[0] == bgr[0] && p[1] == bgr[1] && p[2] == bgr[2];
    }
    // Compares the pixels of every row; pad bytes are not part of a picture.
    bool SamePixels(const Frame& other) const {
        if (w != other.w || h != other.h) return false;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(Px(0, y), other.Px(0, y), 3 * static_cast<size_t>(w)) != 0) return false;
        return true;
    }
    // Number of pixels that differ from `other`.
    int CountDifferentPixels(const Frame& other) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::memcmp(Px(x, y), other.Px(x, y), 3) != 0) ++n;
        return n;
    }
    void CopyFrom(const Frame& other) { std::memcpy(data(), other.data(), size()); }

    int w, h, stride;
};

// Every byte random, pad bytes included.
inline void FillRandom(GuardedBuffer& buf, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < buf.size(); ++i) buf.data()[i] = static_cast<uint8_t>(rng());
}

// Every pixel of memory row y, column x tells where it came from:
// blue = x, green = y, red = x ^ y (frames up to 256 x 256).
inline void FillCoordinates(Frame& f) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            f.Set(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y));
}

// A smooth texture in picture coordinates (x to the right, y down), values
// well inside 0..255, with gradients in every direction.
inline double Texture(double x, double y) {
    const double k = 2.0 * 3.14159265358979323846;
    return 128.0 + 45.0 * std::sin(k * x / 41.0 + 0.3) + 40.0 * std::sin(k * y / 33.0 + 1.1) +
           30.0 * std::sin(k * (x + 0.7 * y) / 57.0) + 10.0 * std::cos(k * (x - 1.3 * y) / 23.0);
}

// The texture with its content moved right by `moveRight` and down by
// `moveDown` picture pixels and turned counter-clockwise on the screen by
// `ccwDegrees` about the frame centre.
inline void FillTexture(Frame& f, double moveRight = 0, double moveDown = 0, double ccwDegrees = 0) {
    const double th = ccwDegrees * 3.14159265358979323846 / 180.0;
    const double cx = f.w / 2.0, cy = f.h / 2.0;
    const double c = std::cos(th), s = std::sin(th);
    for (int row = 0; row < f.h; ++row) {
        const int py = f.h - 1 - row;
        for (int x = 0; x < f.w; ++x) {
            // Undo the move, then the turn (counter-clockwise on screen, y down).
            double sx = x - moveRight - cx, sy = py - moveDown - cy;
            double ox = c * sx - s * sy + cx;
            double oy = s * sx + c * sy + cy;
            double v = Texture(ox, oy);
            uint8_t b = static_cast<uint8_t>(std::lround(v));
            uint8_t g = static_cast<uint8_t>(std::lround(0.8 * v + 20.0));
            uint8_t r = static_cast<uint8_t>(std::lround(255.0 - v));
            f.Set(x, row, b, g, r);
        }
    }
}

// Every kernel tier this CPU runs, scalar first.
inline std::vector<vstab::KernelTier> TiersOfThisCpu() {
    std::vector<vstab::KernelTier> tiers;
    for (vstab::KernelTier t : {vstab::KernelTier::kScalar, vstab::KernelTier::kSse2, vstab::KernelTier::kAvx2})
        if (t <= vstab::BestKernelTier()) tiers.push_back(t);
    return tiers;
}

// Engines initialized within the scope run the kernels of `tier` (or of a
// lower one, when QMVSTAB_CPU asks for less: Available() tells).
class TierScope {
public:
    explicit TierScope(vstab::KernelTier tier) : m_tier(tier), m_previous(vstab::SetKernelTierLimit(tier)) {}
    ~TierScope() { vstab::SetKernelTierLimit(m_previous); }
    TierScope(const TierScope&) = delete;
    TierScope& operator=(const TierScope&) = delete;
    bool Available() const { return vstab::ActiveKernelTier() == m_tier; }

private:
    vstab::KernelTier m_tier;
    vstab::KernelTier m_previous;
};

inline constexpr uint8_t kFill[3] = {10, 20, 30};  // blue, green, red: no two alike

struct Config {
    int w = 32;
    int h = 24;
    bool fullRoi = true;
    RECT roi = {0, 0, 0, 0};
    int coefficients = CStabilizeVideoKernel::kTranslation;
    int quality = 0;
    int window = 4;
    const uint8_t* fill = kFill;
    int mx = 0;
    int my = 0;
    int interpolation = CStabilizeVideoKernel::kBilinear;
    int clipping = CStabilizeVideoKernel::kOutline;
    int mode = vstab::EngineSettings::kClassic;
    bool autoZoom = false;
    int maxZoomPercent = 120;
    int threads = 0;  // vstab::EngineSettings::threads; 0 is the usable cores
    int latency = vstab::EngineSettings::kHalfWindow;
    bool plannedPath = false;
    int rollingShutter = 0;  // vstab::EngineSettings::rollingShutter
};

// The classic configuration on automatic threads through the eleven-argument
// Initialize, any other through the settings type with the same values.
inline bool Init(CStabilizeVideoKernel& k, const Config& c) {
    RECT roi = c.fullRoi ? RECT{0, 0, c.w, c.h} : c.roi;
    if (c.mode == vstab::EngineSettings::kClassic && !c.autoZoom && c.threads == 0 &&
        c.latency == vstab::EngineSettings::kHalfWindow && !c.plannedPath && c.rollingShutter == 0)
        return k.Initialize(c.w, c.h, &roi, c.coefficients, c.quality, c.window, c.fill, c.mx, c.my,
                            c.interpolation, c.clipping);
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(c.w, c.h);
    s.roi = roi;
    s.motionModel = c.coefficients;
    s.quality = c.quality;
    s.window = c.window;
    std::memcpy(s.fillColor, c.fill, sizeof(s.fillColor));
    s.marginX = c.mx;
    s.marginY = c.my;
    s.interpolation = c.interpolation;
    s.clipping = c.clipping;
    s.mode = c.mode;
    s.autoZoom = c.autoZoom;
    s.maxZoomPercent = c.maxZoomPercent;
    s.threads = c.threads;
    s.latency = c.latency;
    s.plannedPath = c.plannedPath;
    s.rollingShutter = c.rollingShutter;
    return k.Initialize(s);
}

}  // namespace enginetest
