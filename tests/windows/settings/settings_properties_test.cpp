// The sixteen properties of IQMFVStabilize: defaults, storage, the change
// notices they give, and the object's COM identity.
#include "settings_test_support.h"

#include "debugassert.h"

#include <mfobjects.h>
#include <olectl.h>

#include <thread>

namespace settingstest {
namespace {

// Reads any property as the 32-bit value the store holds.
using Getter = HRESULT (*)(IQMFVStabilize*, LONG*);
using Putter = HRESULT (*)(IQMFVStabilize*, LONG);

// The accessor is a template argument, not a run-time one, so each instantiation is an ordinary
// function that fits Getter. That lets one table hold properties of different types.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize::*Get)(T*)>
HRESULT GetAs(IQMFVStabilize* p, LONG* pValue) {
    // The local starts at zero and is copied out even when the getter fails, so callers must check
    // the result before using the value.
    T value{};
    const HRESULT hr = (p->*Get)(&value);
    *pValue = static_cast<LONG>(value);
    return hr;
}

// The cast narrows for VARIANT_BOOL, which has 16 bits, and lets numbers through that no
// enumerator names. The tests of unchecked values depend on the latter.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize::*Put)(T)>
HRESULT PutAs(IQMFVStabilize* p, LONG value) {
    return (p->*Put)(static_cast<T>(value));
}

// Needed beside GetAs, which passes the address of its own local and so can never hand a null
// pointer to the property.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize::*Get)(T*)>
HRESULT GetNull(IQMFVStabilize* p) {
    return (p->*Get)(nullptr);
}

// One row of the table that drives PropertyTest. The two expected values are separate because an
// object without a store answers differently from one that has loaded its defaults.
struct Property {
    const char* name;
    Getter get;
    Putter put;
    HRESULT (*getNull)(IQMFVStabilize*);
    LONG defaultValue;   // after LoadAttributes on an empty registry
    LONG fallbackValue;  // without a store
    bool isFlag;
};

// Builds a whole row from the property's name: ROITop gives the string "ROITop" and the accessors
// get_ROITop and put_ROITop. Type must match the interface's signature exactly, or the member
// pointers don't compile.
#define QMV_PROPERTY(Name, Type, def, fallback, flag)                                                         \
    Property {                                                                                                \
        #Name, &GetAs<Type, &IQMFVStabilize::get_##Name>, &PutAs<Type, &IQMFVStabilize::put_##Name>,          \
            &GetNull<Type, &IQMFVStabilize::get_##Name>, def, fallback, flag                                  \
    }

// The last three columns are the default, the fallback and the flag mark. Default and fallback
// differ for five rows, for example ROIBottom with 10000 against 0 and PathSmoothingLevel with 32
// against 0.
const Property kProperties[] = {
    QMV_PROPERTY(Enabled, VARIANT_BOOL, VARIANT_TRUE, VARIANT_TRUE, true),
    QMV_PROPERTY(AutoReconnect, VARIANT_BOOL, VARIANT_TRUE, VARIANT_TRUE, true),
    QMV_PROPERTY(ROIEnabled, VARIANT_BOOL, VARIANT_FALSE, VARIANT_FALSE, true),
    QMV_PROPERTY(ROITop, long, 0, 0, false),
    QMV_PROPERTY(ROILeft, long, 0, 0, false),
    QMV_PROPERTY(ROIBottom, long, 10000, 0, false),
    QMV_PROPERTY(ROIRight, long, 10000, 0, false),
    QMV_PROPERTY(GlobalEstimationCoefficients, qmvstab_GlobalEstimationCoefficients, 0, 0, false),
    QMV_PROPERTY(GlobalEstimationQuality, qmvstab_GlobalEstimationQuality, 2, 0, false),
    QMV_PROPERTY(PathSmoothingLevel, qmvstab_PathSmoothingLevel, 32, 0, false),
    QMV_PROPERTY(BkFillColor, OLE_COLOR, 0, 0, false),
    QMV_PROPERTY(CropEnabled, VARIANT_BOOL, VARIANT_FALSE, VARIANT_FALSE, true),
    QMV_PROPERTY(LeftRightCropMargin, long, 0, 0, false),
    QMV_PROPERTY(TopBottomCropMargin, long, 0, 0, false),
    QMV_PROPERTY(InterpolationType, qmvstab_InterpolationType, 1, 0, false),
    QMV_PROPERTY(ClippingOption, qmvstab_enumClippingOption, 0, 0, false),
};

#undef QMV_PROPERTY

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the bytes of the row.
void PrintTo(const Property& c, std::ostream* os) { *os << c.name; }

// A value other than the default that the property stores as it is.
LONG OtherValue(const Property& property) {
    // Flags are flipped, not shifted, because any non-zero flag is stored as VARIANT_TRUE: -1 + 3
    // = 2 would be read back as -1, the default again.
    if (property.isFlag) return property.defaultValue == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    // The sum needn't be a named enumerator, since these properties take numbers unchecked:
    // PathSmoothingLevel gets 35 and ROIBottom 10003. For BkFillColor, 3 is a valid RGB value.
    return property.defaultValue + 3;
}

class PropertyTest : public SettingsFixture, public testing::WithParamInterface<Property> {};

TEST_P(PropertyTest, ANewObjectOnAnEmptyRegistryHoldsTheDefault) {
    LONG value = 0x5A5A5A5A;
    ASSERT_HRESULT_SUCCEEDED(GetParam().get(m_spSettings.Get(), &value));
    EXPECT_EQ(value, GetParam().defaultValue);
}

TEST_P(PropertyTest, APutIsReadBackAndNotifiesOnce) {
    // The counter keeps running over the life of the fixture, so the tests compare differences and
    // never absolute counts.
    const long before = StoreNotices();
    ASSERT_HRESULT_SUCCEEDED(GetParam().put(m_spSettings.Get(), OtherValue(GetParam())));
    EXPECT_EQ(StoreNotices(), before + 1);
    LONG value = 0;
    ASSERT_HRESULT_SUCCEEDED(GetParam().get(m_spSettings.Get(), &value));
    EXPECT_EQ(value, OtherValue(GetParam()));
}

TEST_P(PropertyTest, PuttingTheStoredValueGivesNoNotice) {
    const long before = StoreNotices();
    // The object is fresh and holds the default, so this put writes the value that is already
    // stored.
    ASSERT_HRESULT_SUCCEEDED(GetParam().put(m_spSettings.Get(), GetParam().defaultValue));
    EXPECT_EQ(StoreNotices(), before);
}

TEST_P(PropertyTest, ANullOutPointerGivesEPointer) {
    EXPECT_EQ(GetParam().getNull(m_spSettings.Get()), E_POINTER);
}

TEST_P(PropertyTest, EachPropertyHasAKeyOfItsOwn) {
    // If two properties shared a key, this write would show up as a changed value in one of the
    // other rows.
    ASSERT_HRESULT_SUCCEEDED(GetParam().put(m_spSettings.Get(), OtherValue(GetParam())));
    for (const Property& other : kProperties) {
        // The rows are matched by name because GetParam gives GoogleTest's copy of the row, whose
        // address is never that of an element of kProperties.
        if (std::string(other.name) == GetParam().name) continue;
        LONG value = 0;
        ASSERT_HRESULT_SUCCEEDED(other.get(m_spSettings.Get(), &value));
        EXPECT_EQ(value, other.defaultValue) << other.name;
    }
}

TEST_P(PropertyTest, WithoutAStoreGettersGiveTheFallbackAndSettersFail) {
    // LoadAttributes is deliberately not called, so this object has no store.
    ComPtr<CQMVStabilizeImpl> spBare = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
    LONG value = 0x5A5A5A5A;
    // The getter succeeds even here, so a caller can't tell from the result that the value is only
    // the fallback.
    ASSERT_HRESULT_SUCCEEDED(GetParam().get(spBare.Get(), &value));
    EXPECT_EQ(value, GetParam().fallbackValue);
    EXPECT_EQ(GetParam().put(spBare.Get(), OtherValue(GetParam())), E_UNEXPECTED);
}

// The function supplies the suffix of each test's name. GoogleTest requires these to be unique and
// made of letters, digits and underscores, which holds for the property names.
INSTANTIATE_TEST_SUITE_P(AllProperties, PropertyTest, testing::ValuesIn(kProperties),
                         [](const testing::TestParamInfo<Property>& info) { return std::string(info.param.name); });

// Values stored without a range check.
struct StoredValue {
    const char* name;
    Putter put;
    Getter get;
    LONG value;
};

// Negative values must survive the trip through the 32-bit store as well. The last one is the
// smallest LONG, written as a subtraction because 2147483648 on its own doesn't fit a 32-bit long.
const StoredValue kUncheckedValues[] = {
    {"SmoothingLevelNotALevel", &PutAs<qmvstab_PathSmoothingLevel, &IQMFVStabilize::put_PathSmoothingLevel>,
     &GetAs<qmvstab_PathSmoothingLevel, &IQMFVStabilize::get_PathSmoothingLevel>, 5},
    {"QualityOutOfRange", &PutAs<qmvstab_GlobalEstimationQuality, &IQMFVStabilize::put_GlobalEstimationQuality>,
     &GetAs<qmvstab_GlobalEstimationQuality, &IQMFVStabilize::get_GlobalEstimationQuality>, 9},
    {"ClippingOutOfRange", &PutAs<qmvstab_enumClippingOption, &IQMFVStabilize::put_ClippingOption>,
     &GetAs<qmvstab_enumClippingOption, &IQMFVStabilize::get_ClippingOption>, 3},
    {"NegativeMargin", &PutAs<long, &IQMFVStabilize::put_LeftRightCropMargin>,
     &GetAs<long, &IQMFVStabilize::get_LeftRightCropMargin>, -5},
    {"NegativeCoordinate", &PutAs<long, &IQMFVStabilize::put_ROITop>, &GetAs<long, &IQMFVStabilize::get_ROITop>,
     -2147483647 - 1},
};

void PrintTo(const StoredValue& c, std::ostream* os) { *os << c.name; }

class UncheckedValueTest : public SettingsFixture, public testing::WithParamInterface<StoredValue> {};

TEST_P(UncheckedValueTest, IsStoredAsGiven) {
    ASSERT_EQ(GetParam().put(m_spSettings.Get(), GetParam().value), S_OK);
    LONG value = 0;
    ASSERT_HRESULT_SUCCEEDED(GetParam().get(m_spSettings.Get(), &value));
    EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, UncheckedValueTest, testing::ValuesIn(kUncheckedValues),
                         [](const testing::TestParamInfo<StoredValue>& info) { return std::string(info.param.name); });

using SettingsPropertyTest = SettingsFixture;

TEST_F(SettingsPropertyTest, AnyNonZeroFlagIsStoredAsTrue) {
    // 1 is not VARIANT_TRUE, which is -1, so the flag has to be normalised before it is stored.
    // The second put relies on this: it compares equal to the stored value only because that is
    // already -1.
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->put_CropEnabled(1));
    VARIANT_BOOL value = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->get_CropEnabled(&value));
    EXPECT_EQ(value, VARIANT_TRUE);

    // Another non-zero value is the same truth value: nothing is written.
    const long before = StoreNotices();
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->put_CropEnabled(VARIANT_TRUE));
    EXPECT_EQ(StoreNotices(), before);
}

TEST_F(SettingsPropertyTest, AnInvalidColourFailsAndStoresNothing) {
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->put_BkFillColor(RGB(10, 20, 30)));
    const long before = StoreNotices();
    // The high byte 0x03 is neither an RGB value, a palette entry nor a system colour.
    const OLE_COLOR invalid = 0x03000000;
    COLORREF translated = 0;
    // The platform's own failure code is taken as the expected one, and the ASSERT makes sure that
    // this colour really is refused.
    const HRESULT hrPlatform = OleTranslateColor(invalid, nullptr, &translated);
    ASSERT_TRUE(FAILED(hrPlatform));

    EXPECT_EQ(m_spSettings->put_BkFillColor(invalid), hrPlatform);
    OLE_COLOR stored = 0;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->get_BkFillColor(&stored));
    EXPECT_EQ(stored, static_cast<OLE_COLOR>(RGB(10, 20, 30)));
    EXPECT_EQ(StoreNotices(), before);
}

TEST_F(SettingsPropertyTest, ASystemColourIsStoredAsItsCurrentRgb) {
    // The high byte 0x80 marks a system colour and the low byte is its index. The store receives
    // the resolved RGB value and not this reference, so what is stored no longer follows a later
    // change of the system colours.
    const OLE_COLOR windowColour = 0x80000000 | COLOR_WINDOW;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->put_BkFillColor(windowColour));
    OLE_COLOR stored = 0;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->get_BkFillColor(&stored));
    EXPECT_EQ(stored, static_cast<OLE_COLOR>(GetSysColor(COLOR_WINDOW)));
}

TEST_F(SettingsPropertyTest, ResetToDefaultsNotifiesOnceAndLeavesTheStoreUnlocked) {
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2);
    m_spSettings->put_ROIEnabled(VARIANT_TRUE);
    // The count is taken after the two puts, which give notices of their own. The reset then
    // changes both properties back, yet must give a single notice.
    const long before = StoreNotices();
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    EXPECT_EQ(StoreNotices(), before + 1);

    qmvstab_PathSmoothingLevel level{};
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->get_PathSmoothingLevel(&level));
    EXPECT_EQ(level, qmvstab_PATHSMOOTHINGLEVEL_6);
    // A write from another thread would wait forever on a store left locked.
    std::thread writer([&] { m_spSettings->put_ROITop(7); });
    writer.join();
    long top = 0;
    m_spSettings->get_ROITop(&top);
    EXPECT_EQ(top, 7);
}

TEST_F(SettingsPropertyTest, WithoutAStoreTheMethodsFail) {
    ComPtr<CQMVStabilizeImpl> spBare = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
    // In contrast to the getters, which answer with a fallback, methods that need the store report
    // its absence.
    EXPECT_EQ(spBare->ResetToDefaults(), E_UNEXPECTED);
    EXPECT_EQ(spBare->SaveAttributes(), E_UNEXPECTED);
}

// The transform is told of every change, in every clipping mode: leaving
// crop mode makes the output the input's size again, which it must signal.
struct CropNoticeCase {
    const char* name;
    VARIANT_BOOL cropEnabled;
    qmvstab_enumClippingOption clipping;
};

const CropNoticeCase kCropNoticeCases[] = {
    {"CropOnOptionCrop", VARIANT_TRUE, qmvstab_CLIPPINGOPTIONS_CROP},
    {"CropOnOptionStretch", VARIANT_TRUE, qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH},
    {"CropOnOptionOutline", VARIANT_TRUE, qmvstab_CLIPPINGOPTIONS_OUTLINE},
    {"CropOffOptionCrop", VARIANT_FALSE, qmvstab_CLIPPINGOPTIONS_CROP},
};

void PrintTo(const CropNoticeCase& c, std::ostream* os) { *os << c.name; }

class CropNoticeTest : public SettingsFixture, public testing::WithParamInterface<CropNoticeCase> {};

TEST_P(CropNoticeTest, AWriteToAnyKeyTellsTheTransformOnce) {
    // These two puts may or may not give notices, depending on whether the case differs from the
    // defaults. The counters are therefore read only afterwards.
    m_spSettings->put_ClippingOption(GetParam().clipping);
    m_spSettings->put_CropEnabled(GetParam().cropEnabled);
    const long storeBefore = StoreNotices();
    const long transformBefore = TransformNotices();

    // 12 differs from the default 0; writing the stored value again would give no notice at all.
    ASSERT_HRESULT_SUCCEEDED(m_spSettings->put_ROILeft(12));
    EXPECT_EQ(StoreNotices(), storeBefore + 1);
    EXPECT_EQ(TransformNotices(), transformBefore + 1);
    // The engine is marked for reconfiguration in every case.
    EXPECT_TRUE(m_spSettings->IsReconfigurePending());
}

INSTANTIATE_TEST_SUITE_P(Modes, CropNoticeTest, testing::ValuesIn(kCropNoticeCases),
                         [](const testing::TestParamInfo<CropNoticeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SettingsPropertyTest, SwitchingCropOffTellsTheTransform) {
    m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_spSettings->put_CropEnabled(VARIANT_TRUE);
    // Read once crop mode is on, so that the single notice expected below belongs to switching it
    // off.
    const long before = TransformNotices();
    m_spSettings->put_CropEnabled(VARIANT_FALSE);
    EXPECT_EQ(TransformNotices(), before + 1);
}

// COM identity and IDispatch basics.

TEST_F(SettingsPropertyTest, QueryInterfaceGivesOneIdentityForItsThreeInterfaces) {
    ComPtr<IUnknown> spUnknown;
    ComPtr<IDispatch> spDispatch;
    ComPtr<IQMFVStabilize> spSettings;
    ASSERT_EQ(m_spSettings->QueryInterface(IID_IUnknown, &spUnknown), S_OK);
    ASSERT_EQ(m_spSettings->QueryInterface(IID_IDispatch, &spDispatch), S_OK);
    ASSERT_EQ(m_spSettings->QueryInterface(IID_IQMFVStabilize, &spSettings), S_OK);
    // The pointer is converted to the interface before it becomes void*, because the comparisons
    // below are of raw addresses. COM demands a single address only for IUnknown; this test asks
    // it of all three interfaces.
    void* pSelf = static_cast<IQMFVStabilize*>(m_spSettings.Get());
    EXPECT_EQ(static_cast<void*>(spUnknown.Get()), pSelf);
    EXPECT_EQ(static_cast<void*>(spDispatch.Get()), pSelf);
    EXPECT_EQ(static_cast<void*>(spSettings.Get()), pSelf);
}

TEST_F(SettingsPropertyTest, QueryInterfaceRefusesEverythingElse) {
    for (const IID* iid : {&IID_IMFAttributes, &IID_IClassFactory, &IID_IPersist}) {
        // A non-null start value shows that the failing call clears the out pointer, as COM
        // requires. It is never dereferenced.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_spSettings->QueryInterface(*iid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(m_spSettings->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(SettingsPropertyTest, ReferencesAreCountedAndAClientKeepsTheObjectAlive) {
    ComPtr<IQMFVStabilize> spClient;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings.As(&spClient));
    // m_spSettings and spClient hold one reference each, so AddRef gives 3 and Release returns to
    // 2.
    EXPECT_EQ(m_spSettings->AddRef(), 3u);
    EXPECT_EQ(m_spSettings->Release(), 2u);

    // The owner goes: detaches its callback and drops its reference.
    m_spSettings->DetachCallback();
    // Read after the detach, so this is the final count; the writes through spClient must not
    // raise it.
    const long told = TransformNotices();
    m_spSettings.Reset();

    // The client's object still works, and crop-mode writes reach no owner.
    ASSERT_HRESULT_SUCCEEDED(spClient->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP));
    ASSERT_HRESULT_SUCCEEDED(spClient->put_CropEnabled(VARIANT_TRUE));
    ASSERT_HRESULT_SUCCEEDED(spClient->put_ROITop(3));
    long top = 0;
    ASSERT_HRESULT_SUCCEEDED(spClient->get_ROITop(&top));
    EXPECT_EQ(top, 3);
    EXPECT_EQ(TransformNotices(), told);
}

TEST_F(SettingsPropertyTest, DetachingWhileNoticesRunStopsThemForGood) {
    m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_spSettings->put_CropEnabled(VARIANT_TRUE);
    // Both variables are shared between the two threads without a lock, so they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        // The loop runs until stop is set and at least 200 writes are done. The rising i makes
        // each write after the first a real change; the first writes 0, the default, and gives no
        // notice.
        for (long i = 0; !stop || i < 200; ++i) {
            m_spSettings->put_ROITop(i);
            ++writes;
        }
    });
    while (writes < 100) std::this_thread::yield();
    // When this returns, no notice may still be running or start later. Merely clearing a pointer
    // would not be enough: a notice already under way in the writer could still raise the count
    // after it is read on the next line.
    m_spSettings->DetachCallback();
    const long toldAtDetach = TransformNotices();
    stop = true;
    writer.join();
    // Guards against an empty success: with no notices before the detach, the comparison below
    // would prove nothing.
    EXPECT_GT(toldAtDetach, 0);
    EXPECT_EQ(TransformNotices(), toldAtDetach);
}

TEST_F(SettingsPropertyTest, TypeInfoCountIsOneAndOnlyIndexZeroExists) {
    UINT count = 0;
    ASSERT_EQ(m_spSettings->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_spSettings->GetTypeInfoCount(nullptr), E_POINTER);

    // Non-null at the start so that the check below sees the failing call clear it.
    ITypeInfo* pTypeInfo = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(m_spSettings->GetTypeInfo(1, LOCALE_USER_DEFAULT, &pTypeInfo), DISP_E_BADINDEX);
    EXPECT_EQ(pTypeInfo, nullptr);
    // Index 0 is valid, so the null out pointer alone causes this failure.
    EXPECT_EQ(m_spSettings->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
}

}  // namespace
}  // namespace settingstest
