// IQMFVStabilize2: the stabilization mode and the automatic zoom beside the
// sixteen settings of IQMFVStabilize, on the same object, in the same store
// and the same registry value; saved data of either version loads in either.
#include "settings_test_support.h"

#include "settingstable.h"
#include "uniqueregkey.h"
#include "vstabilizesettings.h"

#include <mfapi.h>

#include <vector>

namespace settingstest {
namespace {

// The tests open the registry value directly, so this has to be the name the settings object saves
// under.
constexpr wchar_t kValueName[] = L"Attributes";

// Gives an empty pointer and a recorded failure when the object lacks the interface. The failure
// does not stop the test, which is why SetUp asserts on the result before any test uses it.
ComPtr<IQMFVStabilize2> Settings2Of(IUnknown* pObject) {
    ComPtr<IQMFVStabilize2> sp;
    EXPECT_HRESULT_SUCCEEDED(pObject->QueryInterface(IID_PPV_ARGS(&sp)));
    return sp;
}

long ModeOf(IQMFVStabilize2* p) {
    qmvstab_enumStabilizationMode mode{};
    EXPECT_HRESULT_SUCCEEDED(p->get_StabilizationMode(&mode));
    return mode;
}

VARIANT_BOOL AutoZoomOf(IQMFVStabilize2* p) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that succeeds without
    // writing its result is noticed.
    VARIANT_BOOL value = 7;
    EXPECT_HRESULT_SUCCEEDED(p->get_AutoZoom(&value));
    return value;
}

long MaxZoomOf(IQMFVStabilize2* p) {
    // Lies outside the accepted range of 100 to 200, for the same reason as the 7 in AutoZoomOf.
    long value = -1;
    EXPECT_HRESULT_SUCCEEDED(p->get_MaxZoom(&value));
    return value;
}

class Settings2Test : public SettingsFixture {
protected:
    void SetUp() override {
        // The base fixture has to run first, since m_spSettings is queried right after it.
        SettingsFixture::SetUp();
        m_spSettings2 = Settings2Of(m_spSettings.Get());
        ASSERT_TRUE(m_spSettings2);
    }

    // The registry value as saved, and written back.
    std::vector<BYTE> SavedValue() {
        CUniqueRegKey key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, KEY_READ, key.Put()), ERROR_SUCCESS);
        DWORD size = 0;
        // The first query passes no buffer and only asks for the size; the second fills a vector
        // of exactly that size.
        EXPECT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
        return data;
    }
    void WriteValue(const std::vector<BYTE>& data) {
        CUniqueRegKey key;
        // Creates the key when nothing has been saved yet and opens it otherwise, so a test can
        // plant data without a save before it. A failed assertion returns from this helper only,
        // and the calling test goes on.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), kValueName, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    static ComPtr<CQMVStabilizeImpl> NewLoadedSettings() {
        // A second object shares no memory with the fixture's, so whatever it reads back has gone
        // through the registry value.
        ComPtr<CQMVStabilizeImpl> sp = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
        EXPECT_EQ(sp->LoadAttributes(), S_OK);
        return sp;
    }

    ComPtr<IQMFVStabilize2> m_spSettings2;
};

TEST_F(Settings2Test, IsTheSameObjectAsIQMFVStabilize) {
    // Both pointers are brought to the same base before they become void pointers. An object with
    // several bases can have a different address for each, and comparing those would fail for one
    // and the same object.
    void* pSelf = static_cast<IQMFVStabilize*>(m_spSettings.Get());
    EXPECT_EQ(static_cast<void*>(static_cast<IQMFVStabilize*>(m_spSettings2.Get())), pSelf);
    for (const IID* pIid : {&IID_IUnknown, &IID_IDispatch, &IID_IQMFVStabilize}) {
        ComPtr<IUnknown> sp;
        // The result is held as IUnknown whichever interface was asked for. That works because
        // IDispatch and IQMFVStabilize both begin with the IUnknown methods, so the smart pointer
        // can release any of them.
        ASSERT_EQ(m_spSettings2->QueryInterface(*pIid, reinterpret_cast<void**>(sp.GetAddressOf())), S_OK);
        EXPECT_EQ(static_cast<void*>(sp.Get()), pSelf);
    }
}

TEST_F(Settings2Test, ANewObjectHoldsTheDefaults) {
    EXPECT_EQ(ModeOf(m_spSettings2.Get()), qmvstab_STABILIZATIONMODE_CLASSIC);
    EXPECT_EQ(AutoZoomOf(m_spSettings2.Get()), VARIANT_FALSE);
    EXPECT_EQ(MaxZoomOf(m_spSettings2.Get()), 120);
    EXPECT_EQ(m_spSettings2->get_MaxZoom(nullptr), E_POINTER);
    EXPECT_EQ(m_spSettings2->get_AutoZoom(nullptr), E_POINTER);
    EXPECT_EQ(m_spSettings2->get_StabilizationMode(nullptr), E_POINTER);
}

TEST_F(Settings2Test, WithoutAStoreGettersGiveTheDefaultsAndSettersFail) {
    // Nothing is loaded into this object, so it has no store yet. Getters still succeed with the
    // defaults in that state, which lets a client read settings at any time.
    ComPtr<CQMVStabilizeImpl> spBare = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
    ComPtr<IQMFVStabilize2> sp = Settings2Of(spBare.Get());
    EXPECT_EQ(ModeOf(sp.Get()), qmvstab_STABILIZATIONMODE_CLASSIC);
    EXPECT_EQ(AutoZoomOf(sp.Get()), VARIANT_FALSE);
    EXPECT_EQ(MaxZoomOf(sp.Get()), 120);
    // 150 is within the range, so the error comes from the missing store and not from the range
    // check, which would give E_INVALIDARG.
    EXPECT_EQ(sp->put_MaxZoom(150), E_UNEXPECTED);
}

TEST_F(Settings2Test, PutsAreStoredUnderKeysOfTheirOwnAndNotifyOnce) {
    // Counted from here, because setting up the fixture may already have given notices.
    const long before = StoreNotices();
    ASSERT_EQ(m_spSettings2->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE), S_OK);
    ASSERT_EQ(m_spSettings2->put_AutoZoom(1), S_OK);  // any non-zero value is true
    ASSERT_EQ(m_spSettings2->put_MaxZoom(200), S_OK);
    EXPECT_EQ(StoreNotices(), before + 3);
    EXPECT_EQ(ModeOf(m_spSettings2.Get()), qmvstab_STABILIZATIONMODE_PRECISE);
    // The 1 that was put reads back as VARIANT_TRUE, which is -1: the getter gives one of the two
    // standard values and not the number the caller passed.
    EXPECT_EQ(AutoZoomOf(m_spSettings2.Get()), VARIANT_TRUE);
    EXPECT_EQ(MaxZoomOf(m_spSettings2.Get()), 200);

    // The same values again write nothing.
    m_spSettings2->put_AutoZoom(VARIANT_TRUE);
    m_spSettings2->put_MaxZoom(200);
    EXPECT_EQ(StoreNotices(), before + 3);

    // The sixteen are untouched.
    VStabilizeSettings defaults, read;
    defaults.SetDefaults();
    read.SetDefaults();
    // Overwritten so that a match with the default below cannot come from the SetDefaults call
    // just before. It has to come from what ReadFrom took out of the store.
    read.nSmoothingLevel = 0;
    read.ReadFrom(m_spSettings.Get());
    EXPECT_EQ(read.nSmoothingLevel, defaults.nSmoothingLevel);
    EXPECT_EQ(read.nInterpolation, defaults.nInterpolation);

    // ResetToDefaults brings them back with the others.
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    EXPECT_EQ(ModeOf(m_spSettings2.Get()), qmvstab_STABILIZATIONMODE_CLASSIC);
    EXPECT_EQ(AutoZoomOf(m_spSettings2.Get()), VARIANT_FALSE);
    EXPECT_EQ(MaxZoomOf(m_spSettings2.Get()), 120);
}

// Unlike the sixteen, the new properties check their range: nothing is
// stored and no notice is given for a value outside it.
struct RangeCase {
    const char* name;
    // One signature for both properties. The enum setter is reached through PutMode, the other
    // through PutMaxZoom, and the test also uses this pointer to choose the matching getter.
    HRESULT (*put)(IQMFVStabilize2*, LONG);
    LONG value;
    HRESULT expected;
};

HRESULT PutMode(IQMFVStabilize2* p, LONG v) {
    // The cast lets numbers without an enumerator, such as -1 and 2, reach the setter, as a client
    // of the COM interface could pass them.
    return p->put_StabilizationMode(static_cast<qmvstab_enumStabilizationMode>(v));
}
HRESULT PutMaxZoom(IQMFVStabilize2* p, LONG v) { return p->put_MaxZoom(v); }

// Each limit is tried from both sides: 99 and 201 are refused where 100 and 200 are stored, and
// for the mode -1 and 2 are refused where 1 is stored.
const RangeCase kRangeCases[] = {
    {"ModeNegative", &PutMode, -1, E_INVALIDARG},   {"ModeTwo", &PutMode, 2, E_INVALIDARG},
    {"ModePrecise", &PutMode, 1, S_OK},             {"MaxZoomBelow", &PutMaxZoom, 99, E_INVALIDARG},
    {"MaxZoomLowest", &PutMaxZoom, 100, S_OK},      {"MaxZoomHighest", &PutMaxZoom, 200, S_OK},
    {"MaxZoomAbove", &PutMaxZoom, 201, E_INVALIDARG}, {"MaxZoomNegative", &PutMaxZoom, -120, E_INVALIDARG},
};

// Found by GoogleTest through the struct's namespace, so it has to stay beside RangeCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class Settings2RangeTest : public Settings2Test, public testing::WithParamInterface<RangeCase> {};

TEST_P(Settings2RangeTest, OnlyValuesInRangeAreStored) {
    const long before = StoreNotices();
    EXPECT_EQ(GetParam().put(m_spSettings2.Get(), GetParam().value), GetParam().expected);
    const bool stored = GetParam().expected == S_OK;
    // An accepted value gives one notice unless the object holds it already, and a new object
    // holds 120 as its maximum. So 100 gives one more than before, the refused 99 gives none, and
    // a row with 120 would expect none either.
    EXPECT_EQ(StoreNotices(), before + (stored && GetParam().value != 120 ? 1 : 0));
    // Every put function other than PutMaxZoom is taken as the mode. A third property in the table
    // would need a branch of its own here. A refused value has to leave the default, 120 or 0.
    if (GetParam().put == &PutMaxZoom) {
        EXPECT_EQ(MaxZoomOf(m_spSettings2.Get()), stored ? GetParam().value : 120);
    } else {
        EXPECT_EQ(ModeOf(m_spSettings2.Get()), stored ? GetParam().value : 0);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, so the rows have to be named that way.
INSTANTIATE_TEST_SUITE_P(Values, Settings2RangeTest, testing::ValuesIn(kRangeCases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// A change takes effect as the other settings do: the next frame
// reconfigures the engine.
TEST_F(Settings2Test, AChangeReconfiguresTheEngineAtTheNextFrame) {
    TestFrame frame(64, 48);
    // The first frame configures the engine. Without it the kernel would not be current to begin
    // with, and the check after each change would prove nothing.
    ASSERT_TRUE(Stabilize(m_spSettings.Get(), frame).ok);
    ASSERT_TRUE(m_spSettings->IsKernelCurrent());
    // The unary plus turns each lambda into a function pointer. Every lambda has a type of its
    // own, and a braced list in a range-based for needs elements of one type.
    for (HRESULT (*change)(IQMFVStabilize2*) : {
             +[](IQMFVStabilize2* p) { return p->put_MaxZoom(150); },
             +[](IQMFVStabilize2* p) { return p->put_AutoZoom(VARIANT_TRUE); },
             +[](IQMFVStabilize2* p) { return p->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE); },
         }) {
        ASSERT_EQ(change(m_spSettings2.Get()), S_OK);
        EXPECT_FALSE(m_spSettings->IsKernelCurrent());
        bool noOutput = false, restarted = false;
        // The put only makes the configuration stale; the rebuild happens inside this call, which
        // reports it through the last flag. Afterwards the kernel is current again, so the next
        // change starts from the same state. All three changes differ from the defaults, as a put
        // of the held value would write nothing.
        m_spSettings->StabilizeFrame(frame.Data(), frame.Width(), frame.Height(), &noOutput, &restarted);
        EXPECT_TRUE(restarted);
    }
}

// The record carries the new settings to the engine configuration.
TEST_F(Settings2Test, TheRecordBindsTheModeAndTheZoom) {
    ASSERT_EQ(m_spSettings2->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE), S_OK);
    ASSERT_EQ(m_spSettings2->put_AutoZoom(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_spSettings2->put_MaxZoom(140), S_OK);
    VStabilizeSettings record;
    // The record is a copy of the settings and not a view of the store. It shows the defaults here
    // although the store already holds other values, until ReadFrom fetches them.
    record.SetDefaults();
    EXPECT_EQ(record.nMode, 0);
    EXPECT_EQ(record.bAutoZoom, 0);
    EXPECT_EQ(record.nMaxZoom, 120);
    record.ReadFrom(m_spSettings.Get());
    const vstab::EngineSettings engine = record.ToEngineSettings(640, 480);
    EXPECT_EQ(engine.mode, vstab::EngineSettings::kPrecise);
    EXPECT_TRUE(engine.autoZoom);
    EXPECT_EQ(engine.maxZoomPercent, 140);
    EXPECT_EQ(engine.window, 32);

    // Saved data holding a maximum out of range configures as its nearest end.
    record.nMaxZoom = 900;
    EXPECT_EQ(record.ToEngineSettings(640, 480).maxZoomPercent, vstab::EngineSettings::kMaxZoomPercent);
    record.nMaxZoom = 3;
    EXPECT_EQ(record.ToEngineSettings(640, 480).maxZoomPercent, vstab::EngineSettings::kMinZoomPercent);
}

TEST_F(Settings2Test, TheRecordWritesThemInTheSameBatch) {
    VStabilizeSettings record;
    // Everything left at its default equals what the object already holds and so adds no notice.
    // Only the three fields set below lead to writes of their own.
    record.SetDefaults();
    record.nMode = qmvstab_STABILIZATIONMODE_PRECISE;
    record.bAutoZoom = 1;
    record.nMaxZoom = 180;
    const long before = StoreNotices();
    ASSERT_EQ(record.WriteTo(m_spSettings.Get()), S_OK);
    // AutoReconnect off, the three changed settings, AutoReconnect on.
    EXPECT_EQ(StoreNotices(), before + 5);
    EXPECT_EQ(ModeOf(m_spSettings2.Get()), qmvstab_STABILIZATIONMODE_PRECISE);
    EXPECT_EQ(AutoZoomOf(m_spSettings2.Get()), VARIANT_TRUE);
    EXPECT_EQ(MaxZoomOf(m_spSettings2.Get()), 180);
}

// Saved with the new settings, read by code that knows only the sixteen: the
// platform loads the value, and the sixteen are there as saved.
TEST_F(Settings2Test, ANewValueLoadsInAReaderOfTheSixteenKeys) {
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_3);
    m_spSettings->put_ROIRight(321);
    m_spSettings2->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE);
    m_spSettings2->put_AutoZoom(VARIANT_TRUE);
    m_spSettings2->put_MaxZoom(160);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    const std::vector<BYTE> saved = SavedValue();

    ComPtr<IMFAttributes> spPlain;
    // The 16 is only the initial capacity. An attribute store grows as needed, so the extra keys
    // in the saved data load as well.
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 16));
    ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(spPlain.Get(), saved.data(), static_cast<UINT32>(saved.size())));
    // These are the numbers as stored, below the level of the properties: PATHSMOOTHINGLEVEL_3
    // appears as 12, and the right edge as the 321 put above.
    const struct {
        const GUID* key;
        UINT32 value;
    } sixteen[] = {
        {&VSTAB_ENABLED, 1},         {&VSTAB_AUTO_RECONNECT, 1},          {&VSTAB_ROI_ENABLED, 0},
        {&VSTAB_ROI_TOP, 0},         {&VSTAB_ROI_LEFT, 0},                {&VSTAB_ROI_BOTTOM, 10000},
        {&VSTAB_ROI_RIGHT, 321},     {&VSTAB_ESTIMATION_COEFFICIENTS, 0}, {&VSTAB_ESTIMATION_QUALITY, 2},
        {&VSTAB_SMOOTHING_LEVEL, 12}, {&VSTAB_FILL_COLOR, 0},             {&VSTAB_CROP_ENABLED, 0},
        {&VSTAB_LR_CROP_MARGIN, 0},  {&VSTAB_TB_CROP_MARGIN, 0},          {&VSTAB_INTERPOLATION, 1},
        {&VSTAB_CLIPPING_OPTION, 0},
    };
    for (const auto& item : sixteen) {
        // No row expects this number, so a key that is missing cannot pass for one that holds 0.
        UINT32 value = 0xDEAD;
        EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(*item.key, &value));
        EXPECT_EQ(value, item.value);
    }

    // And through the older interface of a settings object that loads it.
    ComPtr<CQMVStabilizeImpl> spLoaded = NewLoadedSettings();
    ComPtr<IQMFVStabilize> spOld;
    ASSERT_HRESULT_SUCCEEDED(spLoaded.As(&spOld));
    VStabilizeSettings read;
    read.SetDefaults();
    read.ReadFrom(spOld.Get());
    EXPECT_EQ(read.nSmoothingLevel, qmvstab_PATHSMOOTHINGLEVEL_3);
    EXPECT_EQ(read.rcRoi.right, 321);
    EXPECT_EQ(ModeOf(Settings2Of(spLoaded.Get()).Get()), qmvstab_STABILIZATIONMODE_PRECISE);
    EXPECT_EQ(MaxZoomOf(Settings2Of(spLoaded.Get()).Get()), 160);
}

// Saved before the new settings existed (the sixteen keys only): the saved
// sixteen load, the new settings take their defaults, also in an object that
// held other values.
TEST_F(Settings2Test, AValueOfTheSixteenKeysLoadsWithTheNewDefaults) {
    ComPtr<IMFAttributes> spOld;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spOld, 16));
    for (const SettingDescriptor& setting : AllSettings()) {
        // Choosing the keys by interface leaves out the settings of the later interfaces, so the
        // data has the shape that code without them would save. A setting added to the table for
        // another interface stays out by itself.
        if (setting.itf == SettingInterface::kIQMFVStabilize) {
            ASSERT_HRESULT_SUCCEEDED(spOld->SetUINT32(*setting.key, setting.defaultValue));
        }
    }
    spOld->SetUINT32(VSTAB_SMOOTHING_LEVEL, qmvstab_PATHSMOOTHINGLEVEL_8);
    UINT32 size = 0;
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(spOld.Get(), &size));
    std::vector<BYTE> blob(size);
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(spOld.Get(), blob.data(), size));
    WriteValue(blob);

    ComPtr<CQMVStabilizeImpl> spNew = NewLoadedSettings();
    ComPtr<IQMFVStabilize2> spNew2 = Settings2Of(spNew.Get());
    qmvstab_PathSmoothingLevel level{};
    spNew->get_PathSmoothingLevel(&level);
    EXPECT_EQ(level, qmvstab_PATHSMOOTHINGLEVEL_8);
    EXPECT_EQ(ModeOf(spNew2.Get()), qmvstab_STABILIZATIONMODE_CLASSIC);
    EXPECT_EQ(AutoZoomOf(spNew2.Get()), VARIANT_FALSE);
    EXPECT_EQ(MaxZoomOf(spNew2.Get()), 120);
    // They are in the store, not only the getters' fallbacks: saving again
    // writes every setting.
    ASSERT_EQ(spNew->SaveAttributes(), S_OK);
    const std::vector<BYTE> resaved = SavedValue();
    ComPtr<IMFAttributes> spPlain;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 19));
    ASSERT_HRESULT_SUCCEEDED(
        MFInitAttributesFromBlob(spPlain.Get(), resaved.data(), static_cast<UINT32>(resaved.size())));
    UINT32 count = 0;
    spPlain->GetCount(&count);
    // The planted data held sixteen keys and the data saved again holds one for every setting.
    // Loading therefore fills the gaps in the store itself, and later readers find the defaults
    // written out.
    EXPECT_EQ(count, static_cast<UINT32>(kSettingCount));
    UINT32 maxZoom = 0;
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_MAX_ZOOM, &maxZoom));
    EXPECT_EQ(maxZoom, 120u);

    // The fixture's object now holds precise, true and 190, none of them in the registry value.
    // Loading has to replace them by the defaults; a load that only copied the keys it found would
    // leave them standing.
    m_spSettings2->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE);
    m_spSettings2->put_AutoZoom(VARIANT_TRUE);
    m_spSettings2->put_MaxZoom(190);
    ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_EQ(ModeOf(m_spSettings2.Get()), qmvstab_STABILIZATIONMODE_CLASSIC);
    EXPECT_EQ(AutoZoomOf(m_spSettings2.Get()), VARIANT_FALSE);
    EXPECT_EQ(MaxZoomOf(m_spSettings2.Get()), 120);
}

struct SavedValueCase {
    const char* what;
    const GUID* key;
    // The raw 32-bit pattern in the store, whereas the loaded value is the signed number the
    // getter returns. A negative value is saved as its two's complement, so -150 goes in as
    // 4294967146.
    UINT32 saved;
    long (*read)(IQMFVStabilize2*);
    long loaded;
};

// A value of saved data that the setter would refuse (a mode of a later
// version, a zoom out of range) loads as the setting's default; values in
// range load as saved.
TEST_F(Settings2Test, SavedValuesOutsideTheSettersRangesLoadAsTheirDefaults) {
    const SavedValueCase cases[] = {
        {"mode 2", &VSTAB_STABILIZATION_MODE, 2, ModeOf, qmvstab_STABILIZATIONMODE_CLASSIC},
        {"mode 7", &VSTAB_STABILIZATION_MODE, 7, ModeOf, qmvstab_STABILIZATIONMODE_CLASSIC},
        {"mode -1", &VSTAB_STABILIZATION_MODE, 0xFFFFFFFFu, ModeOf, qmvstab_STABILIZATIONMODE_CLASSIC},
        {"mode precise", &VSTAB_STABILIZATION_MODE, 1, ModeOf, qmvstab_STABILIZATIONMODE_PRECISE},
        {"max zoom 99", &VSTAB_MAX_ZOOM, 99, MaxZoomOf, 120},
        {"max zoom 201", &VSTAB_MAX_ZOOM, 201, MaxZoomOf, 120},
        {"max zoom 0", &VSTAB_MAX_ZOOM, 0, MaxZoomOf, 120},
        {"max zoom -150", &VSTAB_MAX_ZOOM, static_cast<UINT32>(-150), MaxZoomOf, 120},
        {"max zoom 100", &VSTAB_MAX_ZOOM, 100, MaxZoomOf, 100},
        {"max zoom 200", &VSTAB_MAX_ZOOM, 200, MaxZoomOf, 200},
    };
    for (const SavedValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one registry value and one object, so each begins by saving a complete
        // set of defaults. Nothing the previous row planted is left over.
        ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
        // A witness beside the altered key: if loading gave up on the whole data because of one
        // bad value, this level would not come back.
        m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2);
        ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
        ComPtr<IMFAttributes> spBlob;
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spBlob, kSettingCount));
        const std::vector<BYTE> saved = SavedValue();
        ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(spBlob.Get(), saved.data(), static_cast<UINT32>(saved.size())));
        // Written through a plain platform store, which knows nothing of the ranges. The settings
        // object's own setter would refuse most of these values before they could be saved.
        ASSERT_HRESULT_SUCCEEDED(spBlob->SetUINT32(*c.key, c.saved));
        UINT32 size = 0;
        ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(spBlob.Get(), &size));
        std::vector<BYTE> blob(size);
        ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(spBlob.Get(), blob.data(), size));
        WriteValue(blob);

        // The settings object is given this kernel, and the bare pointer is kept only to look at
        // it while that object is alive.
        auto* pKernel = new ObservedKernel();
        ComPtr<CQMVStabilizeImpl> spLoaded = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr, pKernel));
        ASSERT_EQ(spLoaded->LoadAttributes(), S_OK);
        EXPECT_EQ(c.read(Settings2Of(spLoaded.Get()).Get()), c.loaded);
        // The rest of the saved data is there.
        qmvstab_PathSmoothingLevel level{};
        spLoaded->get_PathSmoothingLevel(&level);
        EXPECT_EQ(level, qmvstab_PATHSMOOTHINGLEVEL_2);
        // The engine runs with what was loaded.
        TestFrame frame(64, 48);
        EXPECT_TRUE(Stabilize(spLoaded.Get(), frame).ok);
        EXPECT_TRUE(pKernel->IsInitialized());
    }
}

}  // namespace
}  // namespace settingstest
