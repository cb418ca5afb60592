// The engine's pictures lent to an encoder as its frames, without a copy.
#include "frameconverter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

EnginePicture Patterned(int width, int height, vstab::PixelFormat format) {
    EnginePicture picture(width, height, format);
    const size_t size = picture.Layout().size;
    for (size_t i = 0; i < size; ++i) picture.Data()[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return picture;
}

EncoderFormat Encoder(AVPixelFormat format, int width, int height) {
    return {format, width, height, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG};
}

// Counts what comes back, and keeps it.
struct Returns {
    std::vector<EnginePicture> pictures;
    PictureReturn Sink() {
        return [this](EnginePicture&& back) { pictures.push_back(std::move(back)); };
    }
};

struct LendCase {
    const char* name;
    vstab::PixelFormat engine;
    int width, height;  // the picture's
    AVPixelFormat encoder;
    int encoderWidth, encoderHeight;
    bool lent;  // else the planes need a conversion or a copy
};

const LendCase kLendCases[] = {
    {"i420_as_yuv420p", vstab::PixelFormat::kI420, 160, 120, AV_PIX_FMT_YUV420P, 160, 120, true},
    {"i420_as_full_range_yuvj420p", vstab::PixelFormat::kI420, 160, 120, AV_PIX_FMT_YUVJ420P, 160, 120, true},
    {"nv12_as_nv12", vstab::PixelFormat::kNv12, 64, 48, AV_PIX_FMT_NV12, 64, 48, true},
    {"yuy2_as_yuyv422", vstab::PixelFormat::kYuy2, 62, 48, AV_PIX_FMT_YUYV422, 62, 48, true},
    {"i420_scaled_is_converted", vstab::PixelFormat::kI420, 160, 120, AV_PIX_FMT_YUV420P, 80, 60, false},
    {"nv12_for_yuv420p_is_converted", vstab::PixelFormat::kNv12, 64, 48, AV_PIX_FMT_YUV420P, 64, 48, false},
    {"bottom_up_bgr24_is_copied", vstab::PixelFormat::kBgr24, 64, 48, AV_PIX_FMT_BGR24, 64, 48, false},
    {"bottom_up_bgra_is_copied", vstab::PixelFormat::kBgr32, 64, 48, AV_PIX_FMT_BGRA, 64, 48, false},
};

class FrameLending : public ::testing::TestWithParam<LendCase> {};

// A lent frame shows the picture's own bytes, plane by plane, under the
// encoder's format and colours; a refused one leaves the picture in place.
TEST_P(FrameLending, TheEncoderSeesThePicturesOwnPlanesOrNothingIsLent) {
    const LendCase& c = GetParam();
    EnginePicture picture = Patterned(c.width, c.height, c.engine);
    const EnginePicture expected = picture;
    const unsigned char* bytes = picture.Data();
    const vstab::FrameLayout layout = picture.Layout();
    Returns returns;
    FramePtr frame = FrameConverter::Lend(picture, Encoder(c.encoder, c.encoderWidth, c.encoderHeight), returns.Sink());
    ASSERT_EQ(frame != nullptr, c.lent);
    if (!c.lent) {
        ASSERT_EQ(picture.Data(), bytes);
        EXPECT_EQ(std::memcmp(picture.Data(), expected.Data(), layout.size), 0);
        return;
    }
    EXPECT_EQ(frame->format, c.encoder) << av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    EXPECT_EQ(frame->width, c.encoderWidth);
    EXPECT_EQ(frame->height, c.encoderHeight);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT470BG);
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
    for (int p = 0; p < layout.planeCount; ++p) {
        SCOPED_TRACE("plane " + std::to_string(p));
        EXPECT_EQ(frame->data[p], bytes + layout.planes[p].offset);  // no copy
        EXPECT_EQ(frame->linesize[p], layout.planes[p].pitch);
    }
    EXPECT_EQ(std::memcmp(frame->data[0], expected.Data(), layout.size), 0);
    frame.reset();
    ASSERT_EQ(returns.pictures.size(), 1u);
    EXPECT_EQ(returns.pictures[0].Data(), bytes);
    EXPECT_EQ(returns.pictures[0].Width(), c.width);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameLending, ::testing::ValuesIn(kLendCases),
                         [](const ::testing::TestParamInfo<LendCase>& info) { return std::string(info.param.name); });

// An encoder may keep its input (a reference frame, a queued packet): the
// picture comes back only when the last reference to it is dropped, and
// until then nothing else is given its bytes.
TEST(LentFrames, ThePictureComesBackOnlyAfterTheLastReference) {
    EnginePicture picture = Patterned(160, 120, vstab::PixelFormat::kI420);
    Returns returns;
    FramePtr frame = FrameConverter::Lend(picture, Encoder(AV_PIX_FMT_YUV420P, 160, 120), returns.Sink());
    ASSERT_TRUE(frame);
    FramePtr kept(av_frame_clone(frame.get()));
    ASSERT_TRUE(kept);
    frame.reset();
    EXPECT_TRUE(returns.pictures.empty());
    FramePtr another(av_frame_alloc());
    ASSERT_GE(av_frame_ref(another.get(), kept.get()), 0);
    kept.reset();
    EXPECT_TRUE(returns.pictures.empty());
    another.reset();
    EXPECT_EQ(returns.pictures.size(), 1u);
}

}  // namespace
