// The transform object: identity, streams, and the offer, check, setting
// and reading of media types.
#include "transform_test_support.h"

#include <functional>

namespace transformtest {
namespace {

using TypeTest = TransformTest;

// COM identity is decided by comparing IUnknown pointers, since other interface pointers of one
// object may differ. The settings object does not lead back to the transform, so the two must show
// different IUnknown pointers.
TEST_F(TypeTest, SettingsInterfaceIsAnIdentityOfItsOwn) {
    ComPtr<IMFTransform> pBack;
    EXPECT_EQ(E_NOINTERFACE, m_pSettings.As(&pBack));
    ComPtr<IUnknown> pTransformUnknown, pSettingsUnknown;
    ASSERT_EQ(S_OK, m_pTransform.As(&pTransformUnknown));
    ASSERT_EQ(S_OK, m_pSettings.As(&pSettingsUnknown));
    EXPECT_NE(pTransformUnknown.Get(), pSettingsUnknown.Get());
    // IDispatch is asked of the transform but answered by the settings object, as its IUnknown
    // shows.
    ComPtr<IDispatch> pDispatch;
    ASSERT_EQ(S_OK, m_pTransform.As(&pDispatch));
    ComPtr<IUnknown> pDispatchUnknown;
    ASSERT_EQ(S_OK, pDispatch.As(&pDispatchUnknown));
    EXPECT_EQ(pSettingsUnknown.Get(), pDispatchUnknown.Get());
}

// IQMFVStabilize2 extends the settings interface on the same settings object.
TEST_F(TypeTest, TheTransformHandsOutIQMFVStabilize2OfTheSettingsObject) {
    ComPtr<IQMFVStabilize2> pSettings2;
    ASSERT_EQ(S_OK, m_pTransform.As(&pSettings2));
    // The cast to the base interface gives both sides one type, so this compares the interface
    // pointers themselves; the IUnknown check below compares the objects behind them.
    EXPECT_EQ(static_cast<IQMFVStabilize*>(pSettings2.Get()), m_pSettings.Get());
    ComPtr<IUnknown> pSettingsUnknown, pSettings2Unknown;
    ASSERT_EQ(S_OK, m_pSettings.As(&pSettingsUnknown));
    ASSERT_EQ(S_OK, pSettings2.As(&pSettings2Unknown));
    EXPECT_EQ(pSettingsUnknown.Get(), pSettings2Unknown.Get());
    ComPtr<IMFTransform> pBack;
    EXPECT_EQ(E_NOINTERFACE, pSettings2.As(&pBack));
}

TEST_F(TypeTest, QueryInterfaceRefusesOtherInterfacesWithNull) {
    // The pointer starts as a non-null dummy, so reading null afterwards proves that the refusal
    // cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_pTransform->QueryInterface(IID_IMFAttributes, &p));
    EXPECT_EQ(nullptr, p);
    // A null out pointer is refused even for IUnknown, an interface the object certainly has.
    EXPECT_EQ(E_POINTER, m_pTransform->QueryInterface(IID_IUnknown, nullptr));
    ComPtr<ISpecifyPropertyPages> pPages;
    EXPECT_EQ(S_OK, m_pTransform.As(&pPages));
}

TEST_F(TypeTest, StreamLimitsAndCounts) {
    DWORD a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(S_OK, m_pTransform->GetStreamLimits(&a, &b, &c, &d));
    // Minimum and maximum are both 1 on the input and the output side, so the stream numbers are
    // fixed and 0 is the identifier used throughout these tests.
    EXPECT_EQ((std::vector<DWORD>{1, 1, 1, 1}), (std::vector<DWORD>{a, b, c, d}));
    EXPECT_EQ(E_POINTER, m_pTransform->GetStreamLimits(&a, &b, &c, nullptr));
    DWORD in = 0, out = 0;
    EXPECT_EQ(S_OK, m_pTransform->GetStreamCount(&in, &out));
    EXPECT_EQ(1u, in);
    EXPECT_EQ(1u, out);
    EXPECT_EQ(E_POINTER, m_pTransform->GetStreamCount(nullptr, &out));
}

TEST_F(TypeTest, UnimplementedOperations) {
    IMFAttributes* pAttributes = nullptr;
    DWORD ids[1] = {};
    // The calls run in list order while the array is initialised, so the index printed on failure
    // is the position in this list: 0 is GetStreamIDs, 8 is ProcessMessage.
    const HRESULT results[] = {
        m_pTransform->GetStreamIDs(1, ids, 1, ids),
        m_pTransform->SetOutputBounds(0, 1),
        m_pTransform->GetAttributes(&pAttributes),
        m_pTransform->GetInputStreamAttributes(0, &pAttributes),
        m_pTransform->GetOutputStreamAttributes(0, &pAttributes),
        m_pTransform->DeleteInputStream(0),
        m_pTransform->AddInputStreams(1, ids),
        m_pTransform->ProcessEvent(0, nullptr),
        m_pTransform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0),
    };
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(E_NOTIMPL, results[i]) << "operation " << i;
}

// Every operation with a stream identifier refuses identifier 1 when its
// other arguments are valid.
TEST_F(TypeTest, StreamOneIsInvalid) {
    // Both types are set first, so that a missing type cannot be the reason for a refusal and only
    // the stream number is left to object to.
    SetTypes(64, 48);
    IMFTransform* t = m_pTransform.Get();
    ComPtr<IMFMediaType> pType = MakeType(64, 48);
    ComPtr<IMFSample> pSample = MakeSample(ImageLength(64, 48), ImageLength(64, 48));
    MFT_INPUT_STREAM_INFO inputInfo = {};
    MFT_OUTPUT_STREAM_INFO outputInfo = {};
    DWORD flags = 0;
    // All entries share one signature so that a single loop can run them. Those that return no
    // media type ignore the out pointer, which then stays empty and passes the second check as
    // well.
    const std::pair<const char*, std::function<HRESULT(IMFMediaType**)>> calls[] = {
        {"GetInputStreamInfo", [&](IMFMediaType**) { return t->GetInputStreamInfo(1, &inputInfo); }},
        {"GetOutputStreamInfo", [&](IMFMediaType**) { return t->GetOutputStreamInfo(1, &outputInfo); }},
        {"GetInputAvailableType", [&](IMFMediaType** pp) { return t->GetInputAvailableType(1, 0, pp); }},
        {"GetOutputAvailableType", [&](IMFMediaType** pp) { return t->GetOutputAvailableType(1, 0, pp); }},
        {"SetInputType", [&](IMFMediaType**) { return t->SetInputType(1, pType.Get(), 0); }},
        {"SetOutputType", [&](IMFMediaType**) { return t->SetOutputType(1, pType.Get(), 0); }},
        {"GetInputCurrentType", [&](IMFMediaType** pp) { return t->GetInputCurrentType(1, pp); }},
        {"GetOutputCurrentType", [&](IMFMediaType** pp) { return t->GetOutputCurrentType(1, pp); }},
        {"GetInputStatus", [&](IMFMediaType**) { return t->GetInputStatus(1, &flags); }},
        {"ProcessInput", [&](IMFMediaType**) { return t->ProcessInput(1, pSample.Get(), 0); }},
    };
    for (const auto& [name, call] : calls) {
        ComPtr<IMFMediaType> pOut;
        EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, call(&pOut)) << name;
        EXPECT_FALSE(pOut) << name;
    }
    // GetOutputStatus takes no stream identifier, so it has nothing to refuse and is checked apart
    // from the table.
    EXPECT_EQ(S_OK, t->GetOutputStatus(&flags));
}

TEST_F(TypeTest, NullArgumentsAreRefusedWithTheirCodes) {
    IMFTransform* t = m_pTransform.Get();
    // No media type is set here, so these codes also show that the null check wins:
    // GetInputCurrentType answers E_POINTER, not MF_E_TRANSFORM_TYPE_NOT_SET. The two offer
    // methods differ from the rest by answering E_INVALIDARG.
    const std::pair<HRESULT, HRESULT> cases[] = {
        {E_INVALIDARG, t->GetInputAvailableType(0, 0, nullptr)},
        {E_INVALIDARG, t->GetOutputAvailableType(0, 0, nullptr)},
        {E_POINTER, t->GetInputCurrentType(0, nullptr)},
        {E_POINTER, t->GetOutputCurrentType(0, nullptr)},
        {E_POINTER, t->GetInputStreamInfo(0, nullptr)},
        {E_POINTER, t->GetOutputStreamInfo(0, nullptr)},
        {E_POINTER, t->GetInputStatus(0, nullptr)},
        {E_POINTER, t->GetOutputStatus(nullptr)},
        {E_POINTER, t->ProcessInput(0, nullptr, 0)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST_F(TypeTest, InputOfferHoldsOnlyMajorTypeAndSubtype) {
    ComPtr<IMFMediaType> pType;
    ASSERT_EQ(S_OK, m_pTransform->GetInputAvailableType(0, 0, &pType));
    UINT32 count = 0;
    pType->GetCount(&count);
    // Exactly two attributes means that the offer carries no frame size; a host has to add its own
    // before the type can be set, because SetInputType refuses a type without one.
    EXPECT_EQ(2u, count);
    GUID major = GUID_NULL, subtype = GUID_NULL;
    pType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    pType->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(MFMediaType_Video, major);
    EXPECT_EQ(MFVideoFormat_RGB24, subtype);
    ComPtr<IMFMediaType> pNone;
    // Index 6 lies past the end of the offers, which must end the enumeration with this code.
    EXPECT_EQ(MF_E_NO_MORE_TYPES, m_pTransform->GetInputAvailableType(0, 6, &pNone));
}

TEST_F(TypeTest, OutputOfferNeedsAnInputTypeAndCopiesIt) {
    ComPtr<IMFMediaType> pOffer;
    // The transform is fresh from SetUp, so there is no input type yet to derive an offer from.
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    ComPtr<IMFMediaType> pInput = MakeType(640, 480);
    // The frame rate, 25/1 with the numerator in the high half, is an extra attribute beyond those
    // MakeType sets. Finding it again in the offer shows that the attributes are copied and not
    // rebuilt from the size alone.
    pInput->SetUINT64(MF_MT_FRAME_RATE, static_cast<UINT64>(25) << 32 | 1);
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, pInput.Get(), 0));
    // The setting is switched off after SetInputType, so the VARIANT_TRUE read further down can
    // only be an effect of asking for the output offer.
    ASSERT_EQ(S_OK, m_pSettings->put_AutoReconnect(VARIANT_FALSE));
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    BOOL same = FALSE;
    // MF_ATTRIBUTES_MATCH_ALL_ITEMS needs the same set of attributes with equal values on both
    // sides, so an added or a dropped attribute would fail here too.
    ASSERT_EQ(S_OK, pOffer->Compare(pInput.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same));
    EXPECT_TRUE(same);
    VARIANT_BOOL autoReconnect = VARIANT_FALSE;
    m_pSettings->get_AutoReconnect(&autoReconnect);
    EXPECT_EQ(VARIANT_TRUE, autoReconnect);
    ComPtr<IMFMediaType> pNone;
    EXPECT_EQ(MF_E_NO_MORE_TYPES, m_pTransform->GetOutputAvailableType(0, 1, &pNone));
}

TEST_F(TypeTest, CroppedOutputOfferCarriesTheSmallerSize) {
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(640, 480).Get(), 0));
    m_pSettings->put_CropEnabled(VARIANT_TRUE);
    m_pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_pSettings->put_LeftRightCropMargin(16);
    m_pSettings->put_TopBottomCropMargin(12);
    ComPtr<IMFMediaType> pOffer;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    // Each margin is taken off both sides: 640 - 2 * 16 = 608 and 480 - 2 * 12 = 456.
    EXPECT_EQ(static_cast<UINT64>(608) << 32 | 456, FrameSizeOf(pOffer.Get()));
    EXPECT_EQ(1u, MFGetAttributeUINT32(pOffer.Get(), MF_MT_FIXED_SIZE_SAMPLES, 0));
    // The packed row of 608 pixels is 1824 bytes, and 1824 * 456 = 831744.
    EXPECT_EQ(831744u, MFGetAttributeUINT32(pOffer.Get(), MF_MT_SAMPLE_SIZE, 0));
    // The input's size no longer passes; the cropped one does.
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE, m_pTransform->SetOutputType(0, MakeType(640, 480).Get(), 0));
    EXPECT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));
}

// The cropped frame's rows are packed at its own width: a default stride
// taken over from the input would have a host misread every row.
TEST_F(TypeTest, CroppedOutputOfferCarriesTheCroppedStride) {
    // The margins turn 80x60 into 70x50. The widths are chosen so that the pitches differ and the
    // smaller one needs padding: 80 pixels take 240 bytes, 70 pixels take 210 bytes padded to 212.
    m_pSettings->put_CropEnabled(VARIANT_TRUE);
    m_pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_pSettings->put_LeftRightCropMargin(5);
    m_pSettings->put_TopBottomCropMargin(5);
    for (const LONG sign : {-1, 1}) {
        SCOPED_TRACE(sign < 0 ? "bottom-up" : "top-down");
        ComPtr<IMFMediaType> pInput = MakeType(80, 60);
        // The sign of the stride gives the row order, negative for bottom-up. The offer must keep
        // the sign and change only the magnitude, so -240 becomes -212 and 240 becomes 212.
        pInput->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(sign * static_cast<LONG>(Pitch(80))));
        ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, pInput.Get(), 0));
        ComPtr<IMFMediaType> pOffer;
        ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
        EXPECT_EQ(static_cast<UINT64>(70) << 32 | 50, FrameSizeOf(pOffer.Get()));
        EXPECT_EQ(sign * static_cast<LONG>(Pitch(70)),
                  static_cast<INT32>(MFGetAttributeUINT32(pOffer.Get(), MF_MT_DEFAULT_STRIDE, 0)));
    }
    // Without a stride in the input none is added.
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(80, 60).Get(), 0));
    ComPtr<IMFMediaType> pOffer;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    UINT32 stride = 0;
    // Asking with GetUINT32 tells an absent attribute from a stride stored as 0, which
    // MFGetAttributeUINT32 with a default of 0 could not.
    EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, pOffer->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride));
}

// One media type that SetInputType must refuse; `what` names the case in a failure message.
struct RefusedInput {
    const char* what;
    UINT32 width, height;
    GUID subtype, major;
    bool withSize;
};

TEST_F(TypeTest, InputTypesThatAreRefused) {
    // The largest side is 16384, so 16385 is the first value beyond it. Heights are signed values
    // carried in a UINT32 and judged by magnitude: -16385 is too high, -1 is a single row, and
    // 0x80000000 has no positive counterpart in 32 bits.
    const RefusedInput cases[] = {
        {"RGB555", 64, 48, MFVideoFormat_RGB555, MFMediaType_Video, true},
        {"audio", 64, 48, MFVideoFormat_RGB24, MFMediaType_Audio, true},
        {"no frame size", 64, 48, MFVideoFormat_RGB24, MFMediaType_Video, false},
        {"zero width", 0, 48, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"zero height", 64, 0, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"too wide", 16385, 48, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"too high", 64, 16385, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"height -16385", 64, static_cast<UINT32>(-16385), MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"height INT_MIN", 64, 0x80000000u, MFVideoFormat_RGB24, MFMediaType_Video, true},
        // No motion can be measured in a frame one pixel wide or high.
        {"1x1", 1, 1, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"1x100", 1, 100, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"100x1", 100, 1, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"16384x1", 16384, 1, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"1x16384", 1, 16384, MFVideoFormat_RGB24, MFMediaType_Video, true},
        {"height -1", 64, static_cast<UINT32>(-1), MFVideoFormat_RGB24, MFMediaType_Video, true},
    };
    for (const RefusedInput& c : cases) {
        ComPtr<IMFMediaType> pType = MakeType(c.width, c.height, c.subtype, c.major, c.withSize);
        // The test-only call and the real one must agree, otherwise a host that asks first would
        // be misled.
        EXPECT_EQ(MF_E_INVALIDMEDIATYPE, m_pTransform->SetInputType(0, pType.Get(), MFT_SET_TYPE_TEST_ONLY)) << c.what;
        EXPECT_EQ(MF_E_INVALIDMEDIATYPE, m_pTransform->SetInputType(0, pType.Get(), 0)) << c.what;
    }
    // A type without even a major type fails with the attribute's own error, not with
    // MF_E_INVALIDMEDIATYPE.
    ComPtr<IMFMediaType> pNoMajor;
    MFCreateMediaType(&pNoMajor);
    EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, m_pTransform->SetInputType(0, pNoMajor.Get(), 0));
    ComPtr<IMFMediaType> pCurrent;
    // None of the refused types may have been stored on the way.
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, m_pTransform->GetInputCurrentType(0, &pCurrent));
}

// The stride is signed here and cast to UINT32 when stored, since the attribute holds the same 32
// bits as an unsigned value.
struct StrideCase {
    const char* what;
    UINT32 width;
    LONG stride;
    HRESULT expected;
};

// Frames are read with packed rows, ((24 W + 31) / 32) * 4 bytes: a default
// stride of any other magnitude, either sign, would have its rows misread.
TEST_F(TypeTest, DefaultStrideMustBeThePackedPitch) {
    // Width 97 separates the possible roundings: 3 * 97 = 291 bytes unpadded, 292 padded to 4 and
    // 296 padded to 8. Width 64 packs to 192 bytes, so 256 is the row of a format with 4 bytes per
    // pixel.
    const StrideCase cases[] = {
        {"packed, bottom-up", 97, -292, S_OK},
        {"packed, top-down", 97, 292, S_OK},
        {"padded to 8, bottom-up", 97, -296, MF_E_INVALIDMEDIATYPE},
        {"padded to 8, top-down", 97, 296, MF_E_INVALIDMEDIATYPE},
        {"unpadded 3 W, bottom-up", 97, -291, MF_E_INVALIDMEDIATYPE},
        {"unpadded 3 W, top-down", 97, 291, MF_E_INVALIDMEDIATYPE},
        {"a row of 4 bytes per pixel", 64, 256, MF_E_INVALIDMEDIATYPE},
        {"a row of 4 bytes per pixel, bottom-up", 64, -256, MF_E_INVALIDMEDIATYPE},
        {"zero", 64, 0, MF_E_INVALIDMEDIATYPE},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMFMediaType> pType = MakeType(c.width, 48);
        pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(c.stride));
        EXPECT_EQ(c.expected, m_pTransform->SetInputType(0, pType.Get(), MFT_SET_TYPE_TEST_ONLY));
        EXPECT_EQ(c.expected, m_pTransform->SetInputType(0, pType.Get(), 0));
        ComPtr<IMFMediaType> pCurrent;
        // An accepted type must be readable afterwards, and a refused one must leave the transform
        // without a type.
        EXPECT_EQ(SUCCEEDED(c.expected) ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET,
                  m_pTransform->GetInputCurrentType(0, &pCurrent));
        // Clearing the type gives each case the same start. Otherwise a type accepted earlier
        // would still be current after a refusal, and the check above would fail.
        m_pTransform->SetInputType(0, nullptr, 0);
    }
}

TEST_F(TypeTest, LargestFrameIsAccepted) {
    // This is the upper limit on both sides at once: rows of 49152 bytes times 16384 give
    // 805306368 bytes, which still fits a DWORD.
    EXPECT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(16384, 16384).Get(), 0));
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(S_OK, m_pTransform->GetOutputStreamInfo(0, &info));
    EXPECT_EQ(ImageLength(16384, 16384), info.cbSize);
}

TEST_F(TypeTest, NegativeHeightCountsAsItsMagnitude) {
    // The height travels as 0xFFFFFE20 in the low half of the frame size. Read as 480 rows of 1920
    // bytes it gives the 921600 expected below.
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(640, static_cast<UINT32>(-480)).Get(), 0));
    MFT_INPUT_STREAM_INFO info = {};
    ASSERT_EQ(S_OK, m_pTransform->GetInputStreamInfo(0, &info));
    EXPECT_EQ(921600u, info.cbSize);
}

TEST_F(TypeTest, OutputTypeChecks) {
    // Without an input type any RGB24 size passes.
    EXPECT_EQ(S_OK, m_pTransform->SetOutputType(0, MakeType(13, 7).Get(), MFT_SET_TYPE_TEST_ONLY));
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE,
              m_pTransform->SetOutputType(0, MakeType(13, 7, MFVideoFormat_RGB555).Get(), MFT_SET_TYPE_TEST_ONLY));
    // From here on the output is measured against the input: a difference of one row, as in
    // 640x479, is enough for a refusal.
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(640, 480).Get(), 0));
    const std::pair<const char*, ComPtr<IMFMediaType>> refused[] = {
        {"other size", MakeType(640, 479)},
        {"other subtype", MakeType(640, 480, MFVideoFormat_RGB32)},
        {"no frame size", MakeType(640, 480, MFVideoFormat_RGB24, MFMediaType_Video, false)},
    };
    for (const auto& [what, pType] : refused)
        EXPECT_EQ(MF_E_INVALIDMEDIATYPE, m_pTransform->SetOutputType(0, pType.Get(), 0)) << what;
    EXPECT_EQ(S_OK, m_pTransform->SetOutputType(0, MakeType(640, 480).Get(), 0));
}

TEST_F(TypeTest, FlagsOtherThanTestOnlyAreInvalid) {
    ComPtr<IMFMediaType> pType = MakeType(64, 48);
    EXPECT_EQ(E_INVALIDARG, m_pTransform->SetInputType(0, pType.Get(), 2));
    EXPECT_EQ(E_INVALIDARG, m_pTransform->SetOutputType(0, pType.Get(), 2));
    // Stream 5 and flags 3 are both wrong, and E_INVALIDARG instead of MF_E_INVALIDSTREAMNUMBER
    // shows that the flags are checked first. The value 3 also contains the test-only bit, which
    // does not excuse the unknown one.
    EXPECT_EQ(E_INVALIDARG, m_pTransform->SetInputType(5, pType.Get(), 3));
}

TEST_F(TypeTest, TestOnlyChangesNothing) {
    ComPtr<IMFMediaType> pCurrent;
    EXPECT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(64, 48).Get(), MFT_SET_TYPE_TEST_ONLY));
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, m_pTransform->GetInputCurrentType(0, &pCurrent));
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(64, 48).Get(), 0));
    // The tested size differs from the stored one, so reading back 64x48 proves that the call
    // replaced nothing.
    EXPECT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(32, 16).Get(), MFT_SET_TYPE_TEST_ONLY));
    ASSERT_EQ(S_OK, m_pTransform->GetInputCurrentType(0, &pCurrent));
    EXPECT_EQ(static_cast<UINT64>(64) << 32 | 48, FrameSizeOf(pCurrent.Get()));
}

// A null type with MFT_SET_TYPE_TEST_ONLY asks whether clearing is allowed:
// it is, and the current types stay.
TEST_F(TypeTest, TestOnlyNullTypeClearsNothing) {
    SetTypes(64, 48);
    EXPECT_EQ(S_OK, m_pTransform->SetInputType(0, nullptr, MFT_SET_TYPE_TEST_ONLY));
    EXPECT_EQ(S_OK, m_pTransform->SetOutputType(0, nullptr, MFT_SET_TYPE_TEST_ONLY));
    ComPtr<IMFMediaType> pInput, pOutput;
    ASSERT_EQ(S_OK, m_pTransform->GetInputCurrentType(0, &pInput));
    ASSERT_EQ(S_OK, m_pTransform->GetOutputCurrentType(0, &pOutput));
    EXPECT_EQ(static_cast<UINT64>(64) << 32 | 48, FrameSizeOf(pInput.Get()));
    EXPECT_EQ(static_cast<UINT64>(64) << 32 | 48, FrameSizeOf(pOutput.Get()));
    // The stream goes on: a frame is still taken.
    EXPECT_EQ(S_OK, Input(MakeFrame(64, 48, 0), 0));
}

TEST_F(TypeTest, CurrentTypesAreCopies) {
    SetTypes(64, 48);
    ComPtr<IMFMediaType> pInput = MakeType(64, 48);
    // The input is set again from an object the test holds, to have a pointer to compare with.
    // This is allowed because no sample has been fed yet.
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, pInput.Get(), 0));
    ComPtr<IMFMediaType> pCurrent;
    ASSERT_EQ(S_OK, m_pTransform->GetInputCurrentType(0, &pCurrent));
    EXPECT_NE(pInput.Get(), pCurrent.Get());
    // The change is made on the object handed out; if that were the stored type itself, the 5
    // would show up in the next read instead of the default 0.
    pCurrent->SetUINT32(MF_MT_SAMPLE_SIZE, 5);
    ComPtr<IMFMediaType> pAgain;
    ASSERT_EQ(S_OK, m_pTransform->GetInputCurrentType(0, &pAgain));
    EXPECT_EQ(0u, MFGetAttributeUINT32(pAgain.Get(), MF_MT_SAMPLE_SIZE, 0));
    // Setting an input type of the same size again has left the output type in place.
    ASSERT_EQ(S_OK, m_pTransform->GetOutputCurrentType(0, &pAgain));
}

TEST_F(TypeTest, TypesCannotChangeWhileASampleIsHeldButCanBeCleared) {
    SetTypes(64, 48);
    // One input without a matching Output call leaves the sample inside the transform, which is
    // the state that blocks type changes.
    ASSERT_EQ(S_OK, Input(MakeFrame(64, 48, 0), 0));
    EXPECT_EQ(MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING,
              m_pTransform->SetInputType(0, MakeType(64, 48).Get(), 0));
    // The block applies even to a test-only call, and to a type equal to the current one.
    EXPECT_EQ(MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING,
              m_pTransform->SetOutputType(0, MakeType(64, 48).Get(), MFT_SET_TYPE_TEST_ONLY));
    // A null type is the exception and is accepted with the sample still held, so a host can take
    // the stream down without draining it first.
    EXPECT_EQ(S_OK, m_pTransform->SetInputType(0, nullptr, 0));
    ComPtr<IMFMediaType> pCurrent;
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, m_pTransform->GetInputCurrentType(0, &pCurrent));
    EXPECT_EQ(S_OK, m_pTransform->SetOutputType(0, nullptr, 0));
    EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, m_pTransform->GetOutputCurrentType(0, &pCurrent));
}

// One input type and the buffer size, in bytes, that GetInputStreamInfo must report for it.
struct InputSizeCase {
    const char* what;
    UINT32 width, height;
    UINT32 sampleSize;  // 0: attribute absent
    DWORD expected;
};

TEST_F(TypeTest, InputStreamInfoSize) {
    MFT_INPUT_STREAM_INFO info = {};
    ASSERT_EQ(S_OK, m_pTransform->GetInputStreamInfo(0, &info));
    // Before an input type is set there is no image to measure, so the size is 0 while the flags
    // are already reported.
    EXPECT_EQ(0u, info.cbSize);
    EXPECT_EQ(3u, info.dwFlags);
    // At 641 pixels a row is 1923 bytes padded to 1924, and 1924 * 480 = 923520. In the last case
    // the sample size in the type replaces the computed 921600.
    const InputSizeCase cases[] = {
        {"640x480", 640, 480, 0, 921600},
        {"641x480", 641, 480, 0, 923520},
        {"sample size given", 640, 480, 1000000, 1000000},
    };
    for (const InputSizeCase& c : cases) {
        ComPtr<IMFMediaType> pType = MakeType(c.width, c.height);
        // A zero leaves the attribute out, which makes the transform compute the size from the
        // frame.
        if (c.sampleSize) pType->SetUINT32(MF_MT_SAMPLE_SIZE, c.sampleSize);
        ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, pType.Get(), 0));
        ASSERT_EQ(S_OK, m_pTransform->GetInputStreamInfo(0, &info));
        EXPECT_EQ(c.expected, info.cbSize) << c.what;
    }
}

TEST_F(TypeTest, OutputStreamInfoIsTheWholeInputImageAlsoWhenCropped) {
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(S_OK, m_pTransform->GetOutputStreamInfo(0, &info));
    EXPECT_EQ(0u, info.cbSize);
    m_pSettings->put_CropEnabled(VARIANT_TRUE);
    m_pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    // Only the side margin is set; the other keeps its default, so the output is 641 - 2 * 10 =
    // 621 wide and still 480 high.
    m_pSettings->put_LeftRightCropMargin(10);
    // The crop settings have to come before this call, because SetTypes takes the output type from
    // the offer made under them.
    SetTypes(641, 480);
    ComPtr<IMFMediaType> pOutput;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputCurrentType(0, &pOutput));
    EXPECT_EQ(static_cast<UINT64>(621) << 32 | 480, FrameSizeOf(pOutput.Get()));
    ASSERT_EQ(S_OK, m_pTransform->GetOutputStreamInfo(0, &info));
    EXPECT_EQ(7u, info.dwFlags);
    // This is 1924 * 480 for the input width; the cropped width would give only 1864 * 480 =
    // 894720. A host therefore allocates for the whole input image, as Output does from the size
    // kept by SetTypes.
    EXPECT_EQ(923520u, info.cbSize);
}

}  // namespace
}  // namespace transformtest
