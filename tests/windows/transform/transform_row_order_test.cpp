// Row order: a top-down input (a positive default stride, or a format block
// with a negative biHeight) is the same picture as its bottom-up copy, so
// the transform must deliver the same frames, in the input's row order, with
// the region of interest on the same picture rows.
#include "engine_reference.h"
#include "transform_test_support.h"

#include <amvideo.h>
#include <uuids.h>

#include <cstring>
#include <functional>

namespace transformtest {
namespace {

constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 48;
constexpr int kFrames = 60;
constexpr int kWindow = 8;

// Bottom-up frames whose upper half (in the picture) shakes and whose lower
// half stands still: a region of interest on the upper rows measures the
// shake, the same region mirrored onto the lower rows would measure none.
std::vector<BYTE> MakeSplitFrame(int index) {
    std::vector<BYTE> frame(ImageLength(kWidth, kHeight));
    const int dx = (index * 7) % 5 - 2, dy = (index * 3) % 5 - 2;
    for (UINT32 pictureRow = 0; pictureRow < kHeight; ++pictureRow) {
        const bool shaking = pictureRow < kHeight / 2;
        BYTE* row = &frame[(kHeight - 1 - pictureRow) * Pitch(kWidth)];
        for (UINT32 x = 0; x < kWidth; ++x) {
            const int u = static_cast<int>(x) + (shaking ? dx : 0);
            const int v = static_cast<int>(pictureRow) + (shaking ? dy : 0);
            const BYTE value = static_cast<BYTE>(((u / 6 + v / 5) % 2) * 160 + (u * v) % 61);
            row[3 * x] = value;
            row[3 * x + 1] = static_cast<BYTE>(value / 2 + v);
            row[3 * x + 2] = static_cast<BYTE>(255 - value);
        }
    }
    return frame;
}

std::vector<BYTE> FlipRows(const std::vector<BYTE>& frame, UINT32 width, UINT32 height) {
    std::vector<BYTE> flipped(frame.size());
    const DWORD pitch = Pitch(width);
    for (UINT32 y = 0; y < height; ++y)
        std::memcpy(&flipped[(height - 1 - y) * pitch], &frame[y * pitch], pitch);
    return flipped;
}

// The first `height` rows of `width` pixels: the frame the engine wrote, which
// in crop mode is smaller than the buffer.
std::vector<BYTE> Picture(const std::vector<BYTE>& buffer, UINT32 width, UINT32 height) {
    const size_t length = ImageLength(width, height);
    return std::vector<BYTE>(buffer.begin(), buffer.begin() + std::min(length, buffer.size()));
}

ComPtr<IMFMediaType> TypeWithStride(LONG stride) {
    ComPtr<IMFMediaType> pType = MakeType(kWidth, kHeight);
    pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    return pType;
}

// As a DirectShow client hands a type over: from a VIDEOINFOHEADER, whose
// biHeight gives the row order.
ComPtr<IMFMediaType> TypeFromVideoInfo(LONG biHeight) {
    VIDEOINFOHEADER info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = biHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = ImageLength(kWidth, kHeight);
    ComPtr<IMFMediaType> pType;
    EXPECT_EQ(S_OK, MFCreateMediaType(&pType));
    EXPECT_EQ(S_OK, MFInitMediaTypeFromVideoInfoHeader(pType.Get(), &info, sizeof(info), &MFVideoFormat_RGB24));
    // Wine 8 writes a default stride of 4 bytes per pixel here (as its
    // MFGetStrideForBitmapInfoHeader computes RGB24); Windows writes the
    // packed pitch with the same sign, the type this stands for.
    UINT32 stride = 0;
    if (SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
        const LONG pitch = static_cast<LONG>(Pitch(kWidth));
        pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(static_cast<INT32>(stride) < 0 ? -pitch : pitch));
    }
    return pType;
}

struct RowOrderCase {
    const char* what;
    std::function<void(IQMFVStabilize*)> settings;
    EngineConfig engine;
};

struct Stream {
    std::vector<std::vector<BYTE>> pictures;
    UINT32 width = 0, height = 0;  // of the output type
};

// Every frame of `frames` through a new transform with `inputType`, pulled
// after each input and drained.
Stream RunStream(const RowOrderCase& c, IMFMediaType* pInputType, const std::vector<std::vector<BYTE>>& frames) {
    Stream stream;
    ComPtr<IMFTransform> pTransform = CreateTransform();
    ComPtr<IQMFVStabilize> pSettings;
    EXPECT_EQ(S_OK, pTransform.As(&pSettings));
    if (!pSettings) return stream;
    pSettings->ResetToDefaults();
    pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(kWindow));
    c.settings(pSettings.Get());
    EXPECT_EQ(S_OK, pTransform->SetInputType(0, pInputType, 0));
    ComPtr<IMFMediaType> pOutputType;
    EXPECT_EQ(S_OK, pTransform->GetOutputAvailableType(0, 0, &pOutputType));
    EXPECT_EQ(S_OK, pTransform->SetOutputType(0, pOutputType.Get(), 0));
    const UINT64 size = FrameSizeOf(pOutputType.Get());
    stream.width = static_cast<UINT32>(size >> 32);
    stream.height = static_cast<UINT32>(size);

    const auto pull = [&] {
        for (;;) {
            ComPtr<IMFSample> pOut = MakeSample(ImageLength(kWidth, kHeight), 0);
            MFT_OUTPUT_DATA_BUFFER buffer = {};
            buffer.pSample = pOut.Get();
            DWORD status = 0;
            const HRESULT hr = pTransform->ProcessOutput(0, 1, &buffer, &status);
            if (hr != S_OK) {
                EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, hr);
                return;
            }
            stream.pictures.push_back(Picture(SampleBytes(pOut.Get()), stream.width, stream.height));
        }
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        ComPtr<IMFSample> pIn = MakeSample(static_cast<DWORD>(frames[i].size()), static_cast<DWORD>(frames[i].size()),
                                           frames[i].data());
        pIn->SetSampleTime(static_cast<LONGLONG>(i));
        EXPECT_EQ(S_OK, pTransform->ProcessInput(0, pIn.Get(), 0));
        pull();
    }
    EXPECT_EQ(S_OK, pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    pull();
    return stream;
}

TEST(RowOrder, TopDownInputGivesTheFramesOfTheSamePictureBottomUp) {
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    EngineConfig whole;
    whole.width = kWidth;
    whole.height = kHeight;
    whole.window = kWindow;
    EngineConfig roi = whole;
    // Rows near the top of the picture only: mirrored, it would be other rows.
    roi.roi = RECT{6, 2, 58, 20};
    EngineConfig crop = whole;
    crop.marginX = 4;
    crop.marginY = 3;
    crop.clipping = 1;
    const RowOrderCase cases[] = {
        {"whole frame", [](IQMFVStabilize*) {}, whole},
        {"region of interest",
         [](IQMFVStabilize* p) {
             p->put_ROIEnabled(VARIANT_TRUE);
             p->put_ROILeft(6);
             p->put_ROITop(2);
             p->put_ROIRight(58);
             p->put_ROIBottom(20);
         },
         roi},
        {"crop",
         [](IQMFVStabilize* p) {
             p->put_CropEnabled(VARIANT_TRUE);
             p->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
             p->put_LeftRightCropMargin(4);
             p->put_TopBottomCropMargin(3);
         },
         crop},
    };
    struct TopDownType {
        const char* what;
        ComPtr<IMFMediaType> pBottomUp, pTopDown;
    };
    const TopDownType types[] = {
        {"default stride", TypeWithStride(-static_cast<LONG>(Pitch(kWidth))),
         TypeWithStride(static_cast<LONG>(Pitch(kWidth)))},
        {"biHeight", TypeFromVideoInfo(kHeight), TypeFromVideoInfo(-static_cast<LONG>(kHeight))},
    };

    std::vector<std::vector<BYTE>> bottomUp, topDown;
    for (int i = 0; i < kFrames; ++i) {
        bottomUp.push_back(MakeSplitFrame(i));
        topDown.push_back(FlipRows(bottomUp.back(), kWidth, kHeight));
    }
    for (const RowOrderCase& c : cases) {
        std::vector<std::vector<BYTE>> expected;
        for (const std::vector<BYTE>& frame : EngineOutputs(c.engine, bottomUp))
            expected.push_back(Picture(frame, kWidth - 2 * c.engine.marginX, kHeight - 2 * c.engine.marginY));
        for (const TopDownType& t : types) {
            SCOPED_TRACE(std::string(c.what) + ", top-down by " + t.what);
            const Stream reference = RunStream(c, t.pBottomUp.Get(), bottomUp);
            const Stream flipped = RunStream(c, t.pTopDown.Get(), topDown);
            ASSERT_EQ(static_cast<size_t>(kFrames), reference.pictures.size());
            ASSERT_EQ(static_cast<size_t>(kFrames), flipped.pictures.size());
            int differing = 0;
            for (int i = 0; i < kFrames; ++i) {
                EXPECT_TRUE(reference.pictures[i] == expected[i]) << "bottom-up frame " << i;
                if (FlipRows(flipped.pictures[i], flipped.width, flipped.height) != reference.pictures[i]) ++differing;
            }
            EXPECT_EQ(0, differing) << "top-down frames that differ from the bottom-up ones";
        }
    }
    MFShutdown();
}

}  // namespace
}  // namespace transformtest
