// The engine on RGB32, NV12, I420 and YUY2: motion measured on the luma as
// on RGB24's grey, every plane moved by the same correction at its own
// resolution and chroma siting, the fill colour in the format's components,
// the clipping per plane, and the sizes a format cannot have refused.
#include "engine_test_support.h"

#include "framelayout.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

using vstab::FrameLayout;
using vstab::PixelFormat;

struct FormatCase {
    const char* name;
    PixelFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormats[] = {
    {"Bgr32", PixelFormat::kBgr32},
    {"Nv12", PixelFormat::kNv12},
    {"I420", PixelFormat::kI420},
    {"Yuy2", PixelFormat::kYuy2},
};

bool IsYuv(PixelFormat f) { return f != PixelFormat::kBgr32; }
// Chroma subsampling of the YUV formats (2 or 1 luma pixels per sample).
int ChromaStepX(PixelFormat f) { return IsYuv(f) ? 2 : 1; }
int ChromaStepY(PixelFormat f) { return f == PixelFormat::kNv12 || f == PixelFormat::kI420 ? 2 : 1; }

// A frame of one format, addressed by component (Y, U, V; or B, G, R, X)
// and sample position in picture coordinates (row 0 at the top), written
// from the formats' definitions: planar and packed YUV top-down, RGB32
// bottom-up.
class FormatFrame : public GuardedBuffer {
public:
    FormatFrame(PixelFormat format, int w, int h, uint8_t fill = 0)
        : GuardedBuffer(FrameLayout::Packed(format, w, h).size, fill), format(format), w(w), h(h) {}

    int Components() const { return IsYuv(format) ? 3 : 4; }
    int SamplesX(int c) const { return c == 0 || !IsYuv(format) ? w : w / ChromaStepX(format); }
    int SamplesY(int c) const { return c == 0 || !IsYuv(format) ? h : h / ChromaStepY(format); }

    uint8_t& At(int c, int i, int j) {
        const size_t luma = static_cast<size_t>(w) * h;
        switch (format) {
            case PixelFormat::kBgr32: return data()[(static_cast<size_t>(h - 1 - j) * w + i) * 4 + c];
            case PixelFormat::kNv12:
                if (c == 0) return data()[static_cast<size_t>(j) * w + i];
                return data()[luma + static_cast<size_t>(j) * w + 2 * i + (c - 1)];
            case PixelFormat::kI420:
                if (c == 0) return data()[static_cast<size_t>(j) * w + i];
                return data()[luma + (c - 1) * luma / 4 + static_cast<size_t>(j) * (w / 2) + i];
            case PixelFormat::kYuy2:
                if (c == 0) return data()[static_cast<size_t>(j) * 2 * w + 2 * i];
                return data()[static_cast<size_t>(j) * 2 * w + 4 * i + (c == 1 ? 1 : 3)];
            default: break;
        }
        return data()[0];
    }
    // The luma-grid position (picture coordinates) of sample (i, j) of
    // component c: chroma co-sited horizontally, between its two luma rows
    // vertically in 4:2:0.
    void LumaPosition(int c, int i, int j, double& x, double& y) const {
        const bool chroma = c > 0 && IsYuv(format);
        x = chroma ? ChromaStepX(format) * i : i;
        y = chroma && ChromaStepY(format) == 2 ? 2 * j + 0.5 : j;
    }

    PixelFormat format;
    int w, h;
};

// A picture function of the luma-grid position, one per component.
using Picture = std::function<double(int c, double x, double y)>;

void Paint(FormatFrame& f, const Picture& picture) {
    for (int c = 0; c < f.Components(); ++c)
        for (int j = 0; j < f.SamplesY(c); ++j)
            for (int i = 0; i < f.SamplesX(c); ++i) {
                double x, y;
                f.LumaPosition(c, i, j, x, y);
                f.At(c, i, j) = static_cast<uint8_t>(std::lround(picture(c, x, y)));
            }
}

vstab::EngineSettings Settings(PixelFormat format, int w, int h, int mode) {
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(w, h);
    s.format = format;
    s.mode = mode;
    s.window = 8;
    s.quality = 0;
    return s;
}

// A texture of smooth blobs and edges, moved by (ox, oy) picture pixels.
double Texture(double x, double y, double ox, double oy) {
    const double u = x - ox, v = y - oy;
    return 128 + 50 * std::sin(u * 0.31) * std::cos(v * 0.23) + 40 * std::sin((u + 2 * v) * 0.11);
}

class PlanarFormats : public ::testing::TestWithParam<FormatCase> {};

// The grey image of the YUV formats is 4 Y, of RGB32 B + G + 2R: a grey
// picture gives exactly the grey of its RGB24 frame, so every estimate of a
// shaking stream equals RGB24's to the last bit, in both modes, with a
// region of interest away from the frame's corner (its rows counted from the
// picture's top on every format).
TEST_P(PlanarFormats, MotionOfAGreyPictureIsRgb24sToTheBit) {
    const PixelFormat format = GetParam().format;
    const int w = 160, h = 120;
    for (int mode : {vstab::EngineSettings::kClassic, vstab::EngineSettings::kPrecise}) {
        SCOPED_TRACE(mode == vstab::EngineSettings::kClassic ? "classic" : "precise");
        vstab::EngineSettings s = Settings(format, w, h, mode);
        s.motionModel = vstab::EngineSettings::kTranslationRotation;
        s.roi = RECT{10, 6, w - 18, h - 30};
        vstab::EngineSettings rgb = s;
        rgb.format = PixelFormat::kBgr24;
        CStabilizeVideoKernel planar, packed;
        ASSERT_TRUE(planar.Initialize(s));
        ASSERT_TRUE(packed.Initialize(rgb));
        int measured = 0;
        for (int t = 0; t < 14; ++t) {
            const double ox = 3.0 * std::sin(t * 1.7), oy = 2.5 * std::cos(t * 1.3) + (t % 3);
            FormatFrame f(format, w, h);
            Paint(f, [&](int c, double x, double y) {
                return c == 3 ? 255.0 : c > 0 && IsYuv(format) ? 128.0 : Texture(x, y, ox, oy);
            });
            Frame g(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t v = static_cast<uint8_t>(std::lround(Texture(x, y, ox, oy)));
                    g.Set(x, h - 1 - y, v, v, v);
                }
            bool noOutput = false;
            ASSERT_TRUE(planar.ProcessFrame(f.data(), &noOutput));
            ASSERT_TRUE(packed.ProcessFrame(g.data(), &noOutput));
            SubPixelMotion a{}, b{};
            ASSERT_EQ(planar.LastSubPixelEstimate(a), packed.LastSubPixelEstimate(b));
            if (!packed.LastSubPixelEstimate(b)) continue;
            ++measured;
            EXPECT_EQ(a.dx, b.dx) << "frame " << t;
            EXPECT_EQ(a.dy, b.dy) << "frame " << t;
            EXPECT_EQ(a.angle, b.angle) << "frame " << t;
            EXPECT_TRUE(f.GuardsIntact());
        }
        EXPECT_EQ(measured, 13);
    }
}

// The correction's mapping in memory coordinates (rows bottom-up), as the
// engine documents it: output pixel q shows the source at
// R(angle) (q - centre) + centre - (dx, dy). Returned in picture coordinates.
void SourceOf(double x, double y, int w, int h, double dx, double dy, double degrees, double& sx, double& sy) {
    const double a = degrees / 57.29577951, cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double my = h - 1 - y;
    const double mx = cx + std::cos(a) * (x - cx) - std::sin(a) * (my - cy) - dx;
    const double msy = cy + std::sin(a) * (x - cx) + std::cos(a) * (my - cy) - dy;
    sx = mx;
    sy = h - 1 - msy;
}

// Linear pictures, so that a bilinear sample equals the picture at its
// source position.
double Ramp(int c, double x, double y) {
    switch (c) {
        case 0: return 20 + 3 * x + 4 * y;
        case 1: return 230 - x - 8 * y;
        case 2: return 40 + 2 * x + 7 * y;
        default: return 60 + 5 * x + y;
    }
}

// Components of the fill colour red (0, 0, 255): BT.601 limited range for
// YUV, B, G, R and an opaque 255 for RGB32.
uint8_t RedComponent(PixelFormat format, int c) {
    static const uint8_t kYuv[3] = {82, 90, 240};
    static const uint8_t kBgrx[4] = {0, 0, 255, 255};
    return IsYuv(format) ? kYuv[c] : kBgrx[c];
}

// Every sample of every plane shows its picture at the source position of
// its own place on the luma grid (to the truncation of the bilinear rows,
// 1.5 levels: a chroma plane moved as if it had the luma's resolution in
// either direction is off by more); where that lies outside the plane, the
// fill colour in the format's components. The mapping's direction is
// checked against RGB24's own renderer first (its whole-pixel shift).
TEST_P(PlanarFormats, EveryPlaneMovesWithTheLumaAtItsOwnSiting) {
    const PixelFormat format = GetParam().format;
    const int w = 32, h = 24, dx = 3, dy = -2;
    const double degrees = 3.0;
    static const uint8_t kRed[3] = {0, 0, 255};
    {
        // The oracle on RGB24: its blue is the luma ramp, shifted without rotation.
        Config cfg;
        cfg.w = w, cfg.h = h, cfg.fill = kRed;
        CStabilizeVideoKernel k;
        ASSERT_TRUE(Init(k, cfg));
        Frame in(w, h), out(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in.Set(x, h - 1 - y, static_cast<uint8_t>(Ramp(0, x, y)), 0, 0);
        k.RenderFrame(in.data(), out.data(), dx, dy, 0.0);
        int checked = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sx, sy;
                SourceOf(x, y, w, h, dx, dy, 0.0, sx, sy);
                if (sx < 0 || sy < 0 || sx > w - 1 || sy > h - 1) continue;
                EXPECT_EQ(out.Px(x, h - 1 - y)[0], Ramp(0, sx, sy)) << "RGB24 at " << x << "," << y;
                ++checked;
            }
        ASSERT_GT(checked, w * h / 2);
    }
    for (int mode : {vstab::EngineSettings::kClassic, vstab::EngineSettings::kPrecise}) {
        vstab::EngineSettings s = Settings(format, w, h, mode);
        std::memcpy(s.fillColor, kRed, 3);
        CStabilizeVideoKernel k;
        ASSERT_TRUE(k.Initialize(s));
        FormatFrame in(format, w, h), out(format, w, h, 7);
        Paint(in, Ramp);
        k.RenderFrame(in.data(), out.data(), dx, dy, degrees);
        EXPECT_TRUE(out.GuardsIntact());
        int inside = 0, outside = 0;
        for (int c = 0; c < in.Components(); ++c) {
            // The last sample of each direction, on the luma grid.
            double lastX, lastY, firstX, firstY;
            in.LumaPosition(c, 0, 0, firstX, firstY);
            in.LumaPosition(c, in.SamplesX(c) - 1, in.SamplesY(c) - 1, lastX, lastY);
            for (int j = 0; j < in.SamplesY(c); ++j)
                for (int i = 0; i < in.SamplesX(c); ++i) {
                    double x, y, sx, sy;
                    in.LumaPosition(c, i, j, x, y);
                    SourceOf(x, y, w, h, dx, dy, degrees, sx, sy);
                    const std::string where = "component " + std::to_string(c) + " sample " + std::to_string(i) +
                                              "," + std::to_string(j);
                    if (sx > firstX + 2 && sy > firstY + 2 && sx < lastX - 2 && sy < lastY - 2) {
                        EXPECT_NEAR(out.At(c, i, j), Ramp(c, sx, sy), 1.5) << where;
                        ++inside;
                    } else if (sx < firstX - 2 || sy < firstY - 2 || sx > lastX + 2 || sy > lastY + 2) {
                        EXPECT_EQ(out.At(c, i, j), RedComponent(format, c)) << where;
                        ++outside;
                    }
                }
        }
        EXPECT_GT(inside, 0);
        EXPECT_GT(outside, 0);
    }
}

// Crop: the inner rectangle of the outlined frame, packed in the layout of
// its own size, plane by plane; the outline's margins hold the fill colour.
TEST_P(PlanarFormats, CropPacksTheOutlinedFramesInnerRectanglePerPlane) {
    const PixelFormat format = GetParam().format;
    const int w = 40, h = 28, mx = 6, my = 4;
    static const uint8_t kRed[3] = {0, 0, 255};
    FormatFrame in(format, w, h);
    Paint(in, [](int c, double x, double y) { return Texture(x + 7 * c, y, 0, 0); });
    FormatFrame outlined(format, w, h), cropped(format, w, h);
    for (int clipping : {vstab::EngineSettings::kOutline, vstab::EngineSettings::kCrop}) {
        vstab::EngineSettings s = Settings(format, w, h, vstab::EngineSettings::kPrecise);
        std::memcpy(s.fillColor, kRed, 3);
        s.marginX = mx, s.marginY = my, s.clipping = clipping;
        CStabilizeVideoKernel k;
        ASSERT_TRUE(k.Initialize(s));
        k.RenderFrame(in.data(), (clipping == vstab::EngineSettings::kCrop ? cropped : outlined).data(), 2, 1, 1.5);
        if (clipping == vstab::EngineSettings::kCrop) {
            EXPECT_EQ(k.OutputWidth(), w - 2 * mx);
            EXPECT_EQ(k.OutputHeight(), h - 2 * my);
        }
    }
    FormatFrame packed(format, w - 2 * mx, h - 2 * my);
    std::memcpy(packed.data(), cropped.data(), packed.size());
    for (int c = 0; c < in.Components(); ++c) {
        const int ox = c > 0 && IsYuv(format) ? mx / ChromaStepX(format) : mx;
        const int oy = c > 0 && IsYuv(format) ? my / ChromaStepY(format) : my;
        for (int j = 0; j < packed.SamplesY(c); ++j)
            for (int i = 0; i < packed.SamplesX(c); ++i)
                ASSERT_EQ(packed.At(c, i, j), outlined.At(c, i + ox, j + oy)) << "component " << c << " " << i << "," << j;
        for (int j = 0; j < in.SamplesY(c); ++j)
            for (int i = 0; i < in.SamplesX(c); ++i) {
                const bool margin = i < ox || j < oy || i >= in.SamplesX(c) - ox || j >= in.SamplesY(c) - oy;
                if (margin) {
                    ASSERT_EQ(outlined.At(c, i, j), RedComponent(format, c)) << c << " " << i << "," << j;
                }
            }
    }
}

// Every tier writes the scalar tier's bytes on every format, with both
// interpolations the plane rows have, on a stream that shakes and turns,
// so that the rows' spans cross rows: without the automatic zoom, whose
// sources reach the planes' edges and beyond them, and with it.
TEST_P(PlanarFormats, EveryTierWritesTheScalarTiersBytes) {
    const PixelFormat format = GetParam().format;
    const int w = 200, h = 120;
    for (int run = 0; run < 4; ++run) {
        const int interpolation = run % 2 ? vstab::EngineSettings::kBicubic : vstab::EngineSettings::kBilinear;
        SCOPED_TRACE(interpolation == vstab::EngineSettings::kBilinear ? "bilinear" : "bicubic");
        SCOPED_TRACE(run < 2 ? "no zoom" : "automatic zoom");
        vstab::EngineSettings s = Settings(format, w, h, vstab::EngineSettings::kPrecise);
        s.motionModel = vstab::EngineSettings::kSimilarity;
        s.autoZoom = run >= 2;
        s.interpolation = interpolation;
        std::vector<std::vector<uint8_t>> reference;
        for (vstab::KernelTier tier :
             {vstab::KernelTier::kScalar, vstab::KernelTier::kSse2, vstab::KernelTier::kAvx2}) {
            SCOPED_TRACE(vstab::KernelTierName(tier));
            CStabilizeVideoKernel engine;
            {
                const TierScope scope(tier);
                if (!scope.Available()) continue;
                ASSERT_TRUE(engine.Initialize(s));
            }
            std::vector<std::vector<uint8_t>> outputs;
            for (int t = 0; t < 16; ++t) {
                const double ox = 4.0 * std::sin(t * 1.7), oy = 3.0 * std::cos(t * 1.3);
                const double turn = 0.04 * std::sin(t * 0.9), cosine = std::cos(turn), sine = std::sin(turn);
                FormatFrame f(format, w, h);
                Paint(f, [&](int c, double x, double y) {
                    const double u = (x - w / 2.0) * cosine - (y - h / 2.0) * sine;
                    const double v = (x - w / 2.0) * sine + (y - h / 2.0) * cosine;
                    return c == 3 ? 255.0 : Texture(u * (1 + 0.3 * c), v * (1 - 0.2 * c), ox, oy);
                });
                bool noOutput = false;
                ASSERT_TRUE(engine.ProcessFrame(f.data(), &noOutput));
                if (!noOutput) outputs.emplace_back(f.data(), f.data() + FrameLayout::Packed(format, w, h).size);
            }
            ASSERT_FALSE(outputs.empty());
            if (reference.empty()) {
                reference = outputs;
                continue;
            }
            ASSERT_EQ(outputs.size(), reference.size());
            for (size_t n = 0; n < outputs.size(); ++n) EXPECT_TRUE(outputs[n] == reference[n]) << "frame " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlanarFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Sizes the format's subsampling cannot hold are refused, the cropped
// frame's included; the others are taken.
TEST(PlanarFormatSizes, SizesTheSubsamplingCannotHoldAreRefused) {
    const struct {
        PixelFormat format;
        int w, h, clipping, mx, my;
        bool accepted;
    } cases[] = {
        {PixelFormat::kNv12, 33, 24, vstab::EngineSettings::kOutline, 0, 0, false},
        {PixelFormat::kNv12, 32, 23, vstab::EngineSettings::kOutline, 0, 0, false},
        {PixelFormat::kI420, 31, 24, vstab::EngineSettings::kOutline, 0, 0, false},
        {PixelFormat::kI420, 32, 25, vstab::EngineSettings::kOutline, 0, 0, false},
        {PixelFormat::kYuy2, 33, 24, vstab::EngineSettings::kOutline, 0, 0, false},
        {PixelFormat::kYuy2, 32, 23, vstab::EngineSettings::kOutline, 0, 0, true},
        {PixelFormat::kBgr32, 33, 23, vstab::EngineSettings::kOutline, 0, 0, true},
        {PixelFormat::kNv12, 32, 24, vstab::EngineSettings::kOutline, 3, 3, true},
        {PixelFormat::kNv12, 32, 24, vstab::EngineSettings::kCrop, 3, 2, false},
        {PixelFormat::kI420, 32, 24, vstab::EngineSettings::kCrop, 2, 3, false},
        {PixelFormat::kYuy2, 32, 24, vstab::EngineSettings::kCrop, 2, 3, true},
        {PixelFormat::kNv12, 32, 24, vstab::EngineSettings::kCrop, 4, 2, true},
    };
    for (const auto& c : cases) {
        for (int mode : {vstab::EngineSettings::kClassic, vstab::EngineSettings::kPrecise}) {
            vstab::EngineSettings s = Settings(c.format, c.w, c.h, mode);
            s.clipping = c.clipping, s.marginX = c.mx, s.marginY = c.my;
            CStabilizeVideoKernel k;
            EXPECT_EQ(k.Initialize(s), c.accepted) << static_cast<int>(c.format) << " " << c.w << "x" << c.h
                                                    << " clipping " << c.clipping << " margins " << c.mx << "," << c.my;
        }
    }
}

}  // namespace
}  // namespace enginetest
