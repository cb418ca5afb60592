// Parts of the server below the interfaces: the legacy video-info
// conversion, the sample-attribute records and their queue.
#include "amvideoformat.h"
#include "qkmfsampleattributes.h"
#include "qksampleattributesqueue.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <mfapi.h>
#include <mferror.h>
#include <uuids.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Microsoft::WRL::ComPtr;
using MediaFoundationSamples::AMMediaTypeOwner;

// Starts Media Foundation for each test and stops it afterwards; COM is not initialized here. The
// aliases further down reuse it under other suite names.
class MediaFoundationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, MFStartup(MF_VERSION)); }
    void TearDown() override { MFShutdown(); }
};

ComPtr<IMFMediaType> VideoType(const GUID& subtype, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> pType;
    MFCreateMediaType(&pType);
    pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pType->SetGUID(MF_MT_SUBTYPE, subtype);
    // MF_MT_FRAME_SIZE packs both sizes into 64 bits, the width in the upper half and the height
    // in the lower. The cast comes before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    pType->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(width) << 32 | height);
    return pType;
}

// The two header kinds keep `bmiHeader` at different offsets, so the format type decides which one
// to read. `pbFormat` must not be null, and the reference points into that block, so it is valid
// only as long as `mt` keeps it.
const BITMAPINFOHEADER& HeaderOf(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype == FORMAT_VideoInfo2) return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
}

// The input type and requested format of one conversion, followed by the values expected in the
// result. GUID_NULL as `requested` leaves the choice of header to the conversion.
struct ConversionCase {
    const char* what;
    GUID subtype;
    UINT32 width, height;
    UINT32 sampleSize;  // 0: attribute absent
    GUID requested;
    GUID formatType;
    WORD bitCount;
    DWORD sizeImage;
};

using AMConversionTest = MediaFoundationTest;

// The attribute-based conversion gives the bit count and image size that
// the transform reads, for both header kinds.
TEST_F(AMConversionTest, BitCountAndImageSize) {
    // RGB rows are padded to a multiple of 4 bytes: 641 pixels take 1923 bytes, padded to 1924,
    // and 480 rows give 923520. At 640 pixels the row is 1920 bytes and needs no padding. NV12 has
    // 12 bits per pixel, so 16x8 gives 192. A sample size attribute overrides the computed size:
    // 64x48 would give 9216, but 12345 is expected.
    const ConversionCase cases[] = {
        {"RGB24 640x480", MFVideoFormat_RGB24, 640, 480, 0, GUID_NULL, FORMAT_VideoInfo, 24, 921600},
        {"RGB24 641x480", MFVideoFormat_RGB24, 641, 480, 0, FORMAT_VideoInfo, FORMAT_VideoInfo, 24, 923520},
        {"RGB24 VIH2", MFVideoFormat_RGB24, 641, 480, 0, FORMAT_VideoInfo2, FORMAT_VideoInfo2, 24, 923520},
        {"sample size wins", MFVideoFormat_RGB24, 64, 48, 12345, GUID_NULL, FORMAT_VideoInfo, 24, 12345},
        {"RGB32", MFVideoFormat_RGB32, 10, 3, 0, GUID_NULL, FORMAT_VideoInfo, 32, 120},
        {"NV12", MFVideoFormat_NV12, 16, 8, 0, GUID_NULL, FORMAT_VideoInfo, 12, 192},
    };
    for (const ConversionCase& c : cases) {
        ComPtr<IMFMediaType> pType = VideoType(c.subtype, c.width, c.height);
        // Zero is not stored, so those cases run without the attribute and the size must be
        // computed.
        if (c.sampleSize) pType->SetUINT32(MF_MT_SAMPLE_SIZE, c.sampleSize);
        AMMediaTypeOwner am;
        ASSERT_EQ(S_OK, MediaFoundationSamples::BuildAMVideoType(pType.Get(), c.requested, am.Get())) << c.what;
        EXPECT_EQ(c.formatType, (*am).formattype) << c.what;
        // Asserted before HeaderOf is used, which reads through this pointer.
        ASSERT_NE(nullptr, (*am).pbFormat) << c.what;
        EXPECT_EQ(c.formatType == FORMAT_VideoInfo2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER),
                  (*am).cbFormat)
            << c.what;
        EXPECT_EQ(c.bitCount, HeaderOf(*am).biBitCount) << c.what;
        EXPECT_EQ(c.sizeImage, HeaderOf(*am).biSizeImage) << c.what;
        // The width stays in pixels: 641 is expected even where the rows are padded.
        EXPECT_EQ(static_cast<LONG>(c.width), HeaderOf(*am).biWidth) << c.what;
    }
}

TEST_F(AMConversionTest, NonVideoAndOtherFormatsAreRefused) {
    ComPtr<IMFMediaType> pAudio = VideoType(MFVideoFormat_RGB24, 4, 4);
    // Only the major type differs from a valid video type, so the refusal can come from nothing
    // else. The second call below keeps the video type and asks for a wave format instead.
    pAudio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    AMMediaTypeOwner am;
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE, MediaFoundationSamples::BuildAMVideoType(pAudio.Get(), GUID_NULL, am.Get()));
    AMMediaTypeOwner other;
    // The temporary media type lives until the end of the full expression, so the raw pointer is
    // valid during the call.
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE, MediaFoundationSamples::BuildAMVideoType(
                                         VideoType(MFVideoFormat_RGB24, 4, 4).Get(), FORMAT_WaveFormatEx, other.Get()));
}

// Where the platform has the conversion, ours agrees with it on the fields
// the transform reads; here (Wine) the platform's is known to be missing.
TEST_F(AMConversionTest, PlatformFunctionIsUsedWhereItExists) {
    ComPtr<IMFMediaType> pType = VideoType(MFVideoFormat_RGB24, 641, 480);
    // `ours` comes from the attribute-based conversion called directly, `used` from the function
    // that can choose the platform's.
    AMMediaTypeOwner ours, used;
    ASSERT_EQ(S_OK, MediaFoundationSamples::BuildAMVideoType(pType.Get(), GUID_NULL, ours.Get()));
    ASSERT_EQ(S_OK, MediaFoundationSamples::InitAMMediaTypeFromMFMediaType(pType.Get(), GUID_NULL, used.Get()));
    EXPECT_EQ(HeaderOf(*ours).biBitCount, HeaderOf(*used).biBitCount);
    // Wine's ntdll exports `wine_get_version` and Windows' does not, so its presence tells which
    // answer to expect.
    EXPECT_EQ(MediaFoundationSamples::PlatformLacksAMConversion(), GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                                                   "wine_get_version") != nullptr);
}

// Each item gets its own offset from `base`, so a value that ends up in the wrong attribute is
// noticed. Items not asked for are left unset, not written as zero.
ComPtr<IMFSample> SampleWith(bool time, bool duration, bool discontinuity, bool cleanPoint, int base) {
    ComPtr<IMFSample> pSample;
    MFCreateSample(&pSample);
    if (time) pSample->SetSampleTime(base + 1);
    if (duration) pSample->SetSampleDuration(base + 2);
    if (discontinuity) pSample->SetUINT32(MFSampleExtension_Discontinuity, base + 3);
    if (cleanPoint) pSample->SetUINT32(MFSampleExtension_CleanPoint, base + 4);
    return pSample;
}

using SampleAttributesTest = MediaFoundationTest;

// Only the items the source had are written; the target's others stay.
TEST_F(SampleAttributesTest, ApplyWritesOnlyWhatWasRead) {
    // The 16 masks cover each combination of present and absent items. With mask 5 the source has
    // only time and discontinuity, so the target must end with 11, 102, 13 and 104.
    for (int mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE(mask);
        CQKMFSampleAttributes record;
        record.CaptureFrom(SampleWith(mask & 1, mask & 2, mask & 4, mask & 8, 10).Get());
        // The target has all four items, from a base of 100, so a value wrongly written for an
        // absent item would replace one of 101 to 104.
        ComPtr<IMFSample> pTarget = SampleWith(true, true, true, true, 100);
        record.ApplyTo(pTarget.Get());
        LONGLONG time = 0, duration = 0;
        pTarget->GetSampleTime(&time);
        pTarget->GetSampleDuration(&duration);
        EXPECT_EQ((mask & 1) ? 11 : 101, time);
        EXPECT_EQ((mask & 2) ? 12 : 102, duration);
        EXPECT_EQ((mask & 4) ? 13u : 103u, MFGetAttributeUINT32(pTarget.Get(), MFSampleExtension_Discontinuity, 0));
        EXPECT_EQ((mask & 8) ? 14u : 104u, MFGetAttributeUINT32(pTarget.Get(), MFSampleExtension_CleanPoint, 0));
    }
}

// A record whose sample time identifies it.
CQKMFSampleAttributes RecordWithTime(int id) {
    CQKMFSampleAttributes record;
    // SampleWith adds 1 to its base for the time, so `id - 1` makes the record's time equal to
    // `id`.
    record.CaptureFrom(SampleWith(true, false, false, false, id - 1).Get());
    return record;
}

using SampleAttributesQueueTest = MediaFoundationTest;

TEST_F(SampleAttributesQueueTest, FirstInFirstOutAcrossBlocks) {
    CQKSampleAttributesQueue queue;
    int next = 0, expected = 0;
    // Interleaved pushes and pops wrap the ring and grow it past one block.
    for (int round = 0; round < 5; ++round) {
        // Seven records go in and three come out per round. After five rounds 35 were pushed and
        // 15 popped, so 20 remain and the times 0 to 14 have been seen in order.
        for (int i = 0; i < 7; ++i) {
            // Room is reserved before each push, because growing can fail and only ReserveOne
            // reports that.
            ASSERT_TRUE(queue.ReserveOne());
            queue.PushBack(RecordWithTime(next++));
        }
        for (int i = 0; i < 3; ++i) {
            CQKMFSampleAttributes record;
            ASSERT_TRUE(queue.PopFront(&record));
            EXPECT_EQ(expected++, record.Time());
        }
    }
    EXPECT_EQ(static_cast<size_t>(next - expected), queue.Size());
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    CQKMFSampleAttributes record;
    // An empty queue is an ordinary case for PopFront: it returns false.
    EXPECT_FALSE(queue.PopFront(&record));
}

// Twelve records are dropped by Clear and three new ones added. The new times start at 100, so an
// old record that survived would show up as a time below 12.
TEST_F(SampleAttributesQueueTest, ClearedSlotsAreReusedInOrder) {
    CQKSampleAttributesQueue queue;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(queue.ReserveOne());
        queue.PushBack(RecordWithTime(i));
    }
    queue.Clear();
    for (int i = 100; i < 103; ++i) {
        ASSERT_TRUE(queue.ReserveOne());
        queue.PushBack(RecordWithTime(i));
    }
    for (int i = 100; i < 103; ++i) {
        CQKMFSampleAttributes record;
        ASSERT_TRUE(queue.PopFront(&record));
        EXPECT_EQ(i, record.Time());
    }
    // Three pushed and three popped must leave nothing, which also shows that Clear reset the
    // count.
    EXPECT_TRUE(queue.IsEmpty());
}

}  // namespace
