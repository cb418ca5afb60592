// The transform's formats beyond RGB24: what it offers and in which order,
// the sizes and strides it takes, the output type that follows the input,
// and every frame of NV12, YUY2, I420, IYUV and RGB32 streams against the
// engine on the same planes.
#include "engine_reference.h"
#include "transform_test_support.h"

#include <framelayout.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace transformtest {
namespace {

// One row ties a Media Foundation subtype to the pixel format that PackedSize, FormatFrame and the
// engine's configuration work with. The name labels failures and becomes the suffix of the
// parameterized test's name, so it has to be unique and made of letters, digits or underscores.
struct FormatCase {
    const char* name;
    GUID subtype;
    vstab::PixelFormat format;
};

// GoogleTest finds this overload through the namespace of FormatCase; without it a failing
// parameter is printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// IYUV and I420 are two subtypes for one plane layout, so both rows carry kI420 and each still
// gets its own run.
const FormatCase kFormats[] = {
    {"NV12", MFVideoFormat_NV12, vstab::PixelFormat::kNv12},
    {"YUY2", MFVideoFormat_YUY2, vstab::PixelFormat::kYuy2},
    {"IYUV", MFVideoFormat_IYUV, vstab::PixelFormat::kI420},
    {"I420", MFVideoFormat_I420, vstab::PixelFormat::kI420},
    {"RGB32", MFVideoFormat_RGB32, vstab::PixelFormat::kBgr32},
};

// The expected sizes come from the engine's own layout code. For 64x48 that is 4608 bytes for NV12
// (64 * 48 * 3 / 2), 6144 for YUY2 and 12288 for RGB32.
DWORD PackedSize(vstab::PixelFormat format, UINT32 w, UINT32 h) {
    return static_cast<DWORD>(vstab::FrameLayout::Packed(format, static_cast<int>(w), static_cast<int>(h)).size);
}

ComPtr<IMFMediaType> TypeWithStride(UINT32 w, UINT32 h, const GUID& subtype, INT32 stride) {
    ComPtr<IMFMediaType> pType = MakeType(w, h, subtype);
    // The attribute is unsigned, so a bottom-up stride travels as its two's complement: -32 is
    // stored as 0xFFFFFFE0.
    pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    return pType;
}

using FormatTypeTest = TransformTest;

TEST_F(FormatTypeTest, OfferKeepsRgb24FirstThenTheDecodersAndRenderersFormats) {
    const GUID expected[] = {MFVideoFormat_RGB24, MFVideoFormat_NV12, MFVideoFormat_YUY2,
                             MFVideoFormat_IYUV,  MFVideoFormat_I420, MFVideoFormat_RGB32};
    for (DWORD i = 0; i < std::size(expected); ++i) {
        ComPtr<IMFMediaType> pType;
        ASSERT_EQ(S_OK, m_pTransform->GetInputAvailableType(0, i, &pType)) << i;
        // GetGUID's result is not checked; starting from GUID_NULL makes a missing subtype show up
        // as a mismatch below.
        GUID subtype = GUID_NULL;
        pType->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(expected[i], subtype) << "index " << i;
    }
}

// Sizes the chroma subsampling cannot hold and strides other than the
// packed pitch (or bottom-up YUV) are refused; the rest is taken.
TEST_F(FormatTypeTest, SizesAndStridesEachFormatTakes) {
    // NV12 and I420 halve the chroma both ways and need even sizes, while YUY2 halves it only
    // across, so its height may be odd. For RGB32 at width 33 the packed pitch is 4 * 33 = 132,
    // taken with either sign; 100 is 3 * 33 = 99 rounded up to a multiple of four, the pitch of
    // RGB24 rows.
    const struct {
        const char* what;
        ComPtr<IMFMediaType> type;
        HRESULT expected;
    } cases[] = {
        {"NV12 odd width", MakeType(33, 24, MFVideoFormat_NV12), MF_E_INVALIDMEDIATYPE},
        {"NV12 odd height", MakeType(32, 23, MFVideoFormat_NV12), MF_E_INVALIDMEDIATYPE},
        {"IYUV odd width", MakeType(31, 24, MFVideoFormat_IYUV), MF_E_INVALIDMEDIATYPE},
        {"I420 odd height", MakeType(32, 25, MFVideoFormat_I420), MF_E_INVALIDMEDIATYPE},
        {"YUY2 odd width", MakeType(33, 24, MFVideoFormat_YUY2), MF_E_INVALIDMEDIATYPE},
        {"YUY2 odd height", MakeType(32, 23, MFVideoFormat_YUY2), S_OK},
        {"RGB32 odd size", MakeType(33, 23, MFVideoFormat_RGB32), S_OK},
        {"NV12 stride W", TypeWithStride(32, 24, MFVideoFormat_NV12, 32), S_OK},
        {"NV12 stride -W", TypeWithStride(32, 24, MFVideoFormat_NV12, -32), MF_E_INVALIDMEDIATYPE},
        {"NV12 padded stride", TypeWithStride(32, 24, MFVideoFormat_NV12, 64), MF_E_INVALIDMEDIATYPE},
        {"YUY2 stride 2W", TypeWithStride(32, 24, MFVideoFormat_YUY2, 64), S_OK},
        {"YUY2 stride W", TypeWithStride(32, 24, MFVideoFormat_YUY2, 32), MF_E_INVALIDMEDIATYPE},
        {"I420 stride W", TypeWithStride(32, 24, MFVideoFormat_I420, 32), S_OK},
        {"RGB32 stride 4W", TypeWithStride(33, 23, MFVideoFormat_RGB32, 132), S_OK},
        {"RGB32 stride -4W", TypeWithStride(33, 23, MFVideoFormat_RGB32, -132), S_OK},
        {"RGB32 stride 3W", TypeWithStride(33, 23, MFVideoFormat_RGB32, 100), MF_E_INVALIDMEDIATYPE},
    };
    for (const auto& c : cases) {
        // The test-only call goes first, so its verdict is asked for before the same type has been
        // set. Both calls must agree.
        EXPECT_EQ(c.expected, m_pTransform->SetInputType(0, c.type.Get(), MFT_SET_TYPE_TEST_ONLY)) << c.what;
        EXPECT_EQ(c.expected, m_pTransform->SetInputType(0, c.type.Get(), 0)) << c.what;
    }
}

TEST_F(FormatTypeTest, OutputFollowsTheInputsSubtypeAndItsImageSize) {
    // All formats go through the same transform, so from the second one on the input type is
    // changed while an output type is already set.
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(64, 48, f.subtype).Get(), 0));
        ComPtr<IMFMediaType> pOffer;
        ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
        GUID subtype = GUID_NULL;
        pOffer->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(f.subtype, subtype);
        // The size is right here and the subtype is not, so the refusal shows that the output
        // cannot convert between formats.
        EXPECT_EQ(MF_E_INVALIDMEDIATYPE, m_pTransform->SetOutputType(0, MakeType(64, 48).Get(), 0));
        EXPECT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));
        MFT_INPUT_STREAM_INFO input = {};
        MFT_OUTPUT_STREAM_INFO output = {};
        ASSERT_EQ(S_OK, m_pTransform->GetInputStreamInfo(0, &input));
        ASSERT_EQ(S_OK, m_pTransform->GetOutputStreamInfo(0, &output));
        EXPECT_EQ(PackedSize(f.format, 64, 48), input.cbSize);
        EXPECT_EQ(PackedSize(f.format, 64, 48), output.cbSize);
    }
}

// A crop of a subsampled format starts on a whole chroma sample: odd
// margins are taken as the even ones below them, in the output type and in
// the frames alike.
TEST_F(FormatTypeTest, CroppedOutputTypeOfNv12HasEvenMarginsAndItsPackedSize) {
    const ComPtr<IQMFVStabilize>& pSettings = m_pSettings;
    ASSERT_EQ(S_OK, pSettings->put_CropEnabled(VARIANT_TRUE));
    ASSERT_EQ(S_OK, pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP));
    // 5 is taken as 4 and 3 as 2, each on both sides: 64 - 2 * 4 = 56 and 48 - 2 * 2 = 44.
    ASSERT_EQ(S_OK, pSettings->put_LeftRightCropMargin(5));
    ASSERT_EQ(S_OK, pSettings->put_TopBottomCropMargin(3));
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, TypeWithStride(64, 48, MFVideoFormat_NV12, 64).Get(), 0));
    ComPtr<IMFMediaType> pOffer;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    // A frame size attribute holds the width in the upper 32 bits and the height in the lower.
    EXPECT_EQ(static_cast<UINT64>(56) << 32 | 44, FrameSizeOf(pOffer.Get()));
    UINT32 sampleSize = 0, stride = 0;
    pOffer->GetUINT32(MF_MT_SAMPLE_SIZE, &sampleSize);
    pOffer->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride);
    EXPECT_EQ(PackedSize(vstab::PixelFormat::kNv12, 56, 44), sampleSize);
    EXPECT_EQ(56u, stride);
}

// Frames: a texture that moves, written into every plane.
std::vector<BYTE> FormatFrame(vstab::PixelFormat format, UINT32 w, UINT32 h, int index) {
    const std::vector<BYTE> picture = MakeFrame(w, h, index);  // RGB24 rows of Pitch(w)
    std::vector<BYTE> frame(PackedSize(format, w, h));
    for (size_t i = 0; i < frame.size(); ++i) {
        // The picture is read as one run of 3 * w bytes per row, leaving out the row padding, and
        // starts over after h rows. At 64x48 a row gives 192 bytes: NV12's chroma, from byte 3072,
        // begins with picture row 16, and RGB32 wraps to row 0 at byte 9216.
        const size_t row = i / (3 * w) % h, column = i % (3 * w);
        frame[i] = picture[row * Pitch(w) + column];
    }
    return frame;
}

class FormatStreamTest : public TransformTest, public ::testing::WithParamInterface<FormatCase> {};

// Every frame out, byte for byte the engine's on the same planes, with the
// outline and with the crop (whose frames are smaller).
TEST_P(FormatStreamTest, EveryFrameIsTheEnginesOnTheSamePlanes) {
    const FormatCase& f = GetParam();
    const UINT32 w = 64, h = 48;
    for (bool crop : {false, true}) {
        SCOPED_TRACE(crop ? "crop" : "outline");
        // The second pass reuses the transform, so the settings start afresh. The 8 must equal
        // config.window below.
        ResetSettings(8);
        if (crop) {
            ASSERT_EQ(S_OK, m_pSettings->put_CropEnabled(VARIANT_TRUE));
            ASSERT_EQ(S_OK, m_pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP));
            // Even margins are not rounded for the subsampled formats, so the engine can be given
            // the same 4 and 2.
            ASSERT_EQ(S_OK, m_pSettings->put_LeftRightCropMargin(4));
            ASSERT_EQ(S_OK, m_pSettings->put_TopBottomCropMargin(2));
        }
        ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(w, h, f.subtype).Get(), 0));
        ComPtr<IMFMediaType> pOffer;
        ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
        ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));

        std::vector<std::vector<BYTE>> frames;
        for (int i = 0; i < 12; ++i) frames.push_back(FormatFrame(f.format, w, h, i));
        EngineConfig config;
        config.width = w, config.height = h, config.window = 8, config.format = f.format;
        // The commas keep all three assignments under the if.
        if (crop) config.marginX = 4, config.marginY = 2, config.clipping = 1;
        const std::vector<std::vector<BYTE>> expected = EngineOutputs(config, frames);
        const DWORD outputSize = PackedSize(f.format, crop ? w - 8 : w, crop ? h - 4 : h);

        std::vector<std::vector<BYTE>> got;
        // An ASSERT in here leaves only the lambda, not the test; the count of outputs after the
        // drain then shows what is missing.
        const auto pull = [&] {
            for (;;) {
                // The buffer has room for an uncropped frame in both passes.
                ComPtr<IMFSample> pSample = MakeSample(PackedSize(f.format, w, h), 0);
                MFT_OUTPUT_DATA_BUFFER buffer = {};
                buffer.pSample = pSample.Get();
                DWORD status = 0;
                const HRESULT hr = m_pTransform->ProcessOutput(0, 1, &buffer, &status);
                if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
                ASSERT_EQ(S_OK, hr);
                got.push_back(SampleBytes(pSample.Get()));
            }
        };
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(S_OK, Input(frames[i], static_cast<LONGLONG>(i) * 10));
            pull();
        }
        // The smoothing window holds frames back, and only the drain brings out the last of them.
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
        pull();
        ASSERT_EQ(expected.size(), frames.size());
        // The loop below indexes both vectors by the same i, so a differing count has to stop the
        // test first.
        ASSERT_EQ(expected.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // The frame is at the buffer's start; a cropped one is smaller.
            ASSERT_LE(outputSize, got[i].size()) << "frame " << i;
            // Only outputSize bytes count: for cropped NV12 that is 56 * 44 * 3 / 2 = 3696 of the
            // buffer's 4608.
            EXPECT_TRUE(std::equal(got[i].begin(), got[i].begin() + outputSize, expected[i].begin())) << "frame " << i;
        }
        // Streaming ends before the next pass changes the settings and sets the types again.
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatStreamTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transformtest
