// IDispatch by name, through the type library registered in the test's
// prefix from the built module.
#include "settings_test_support.h"

#include "settingstable.h"
#include "testpaths.h"

#include <oleauto.h>

#include <utility>

namespace settingstest {
namespace {

// The fixture works like a late-bound client: IdOf turns a name into an identifier, and PutByName
// and GetByName hand that identifier to Invoke. Many tests then check the effect through the typed
// methods of m_spSettings, so an error in one path can't hide behind the same error in the other.
class SettingsDispatchTest : public SettingsFixture {
protected:
    // GoogleTest runs this once, before the first test of the suite. The result is only stored
    // here; SetUp asserts it, so each test reports a failed registration itself.
    static void SetUpTestSuite() {
        ComPtr<ITypeLib> spTypeLib;
        s_hrRegister = LoadTypeLibEx(qmvstab_test::BuiltDllPath().c_str(), REGKIND_REGISTER, &spTypeLib);
    }

    void SetUp() override {
        // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, which
        // would otherwise call through a null m_spDispatch.
        ASSERT_HRESULT_SUCCEEDED(s_hrRegister) << "registering the type library of the built module";
        SettingsFixture::SetUp();
        ASSERT_HRESULT_SUCCEEDED(m_spSettings.As(&m_spDispatch));
    }

    DISPID IdOf(const wchar_t* name) {
        // GetIDsOfNames is declared with non-const strings although it only reads them, hence the
        // cast.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // If the lookup fails, the non-fatal expectation records it together with the name, and
        // the test goes on with whatever identifier the call left here.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_HRESULT_SUCCEEDED(m_spDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << name;
        return id;
    }

    HRESULT PutByName(const wchar_t* name, VARIANT value, EXCEPINFO* pExcepInfo = nullptr) {
        // Automation passes the new value of a property as a named argument whose identifier is
        // DISPID_PROPERTYPUT. The counts 1, 1 in params mean one argument, of which one is named;
        // without the name Invoke couldn't tell the assigned value from an index argument.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {&value, &named, 1, 1};
        return m_spDispatch->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                    nullptr, pExcepInfo, nullptr);
    }

    HRESULT GetByName(const wchar_t* name, VARIANT* pResult) {
        DISPPARAMS params = {nullptr, nullptr, 0, 0};
        // Callers pass an uninitialised VARIANT. Setting it to VT_EMPTY first gives Invoke a valid
        // one to fill, and frees nothing, so a VARIANT that already owns a string or object must
        // not be passed in.
        VariantInit(pResult);
        return m_spDispatch->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params,
                                    pResult, nullptr, nullptr);
    }

    // A VT_I4 VARIANT owns no memory, so callers can pass it by value and never need VariantClear.
    static VARIANT Int(LONG value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }

    // Starts as a failure so that SetUp passes only after the registration has really succeeded.
    static inline HRESULT s_hrRegister = E_FAIL;
    ComPtr<IDispatch> m_spDispatch;
};

TEST_F(SettingsDispatchTest, NamesMapToTheirDispatchIdentifiers) {
    const struct {
        const wchar_t* name;
        DISPID id;
    } names[] = {
        {L"Enabled", 1},          {L"AutoReconnect", 2},    {L"PathSmoothingLevel", 10},
        {L"BkFillColor", 13},     {L"ClippingOption", 18},  {L"ResetToDefaults", 19},
        {L"LoadAttributes", 20},  {L"SaveAttributes", 21},
    };
    for (const auto& entry : names) EXPECT_EQ(IdOf(entry.name), entry.id);

    // This calls GetIDsOfNames directly because IdOf would record the expected failure as a test
    // failure.
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchProperty")};
    DISPID id = 0;
    EXPECT_EQ(m_spDispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(SettingsDispatchTest, PathSmoothingLevelIsPutAndReadByName) {
    ASSERT_EQ(PutByName(L"PathSmoothingLevel", Int(qmvstab_PATHSMOOTHINGLEVEL_7)), S_OK);
    qmvstab_PathSmoothingLevel level{};
    // The typed getter shows that the put reached the object itself, which a round trip by name
    // alone would not prove.
    m_spSettings->get_PathSmoothingLevel(&level);
    EXPECT_EQ(level, qmvstab_PATHSMOOTHINGLEVEL_7);

    VARIANT result;
    ASSERT_EQ(GetByName(L"PathSmoothingLevel", &result), S_OK);
    // An enumeration travels through Automation as a plain VT_I4.
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, qmvstab_PATHSMOOTHINGLEVEL_7);
}

TEST_F(SettingsDispatchTest, BkFillColorIsPutAndReadByName) {
    // RGB puts red in the lowest byte, so this value is 0x00563412.
    ASSERT_EQ(PutByName(L"BkFillColor", Int(RGB(0x12, 0x34, 0x56))), S_OK);
    VARIANT result;
    ASSERT_EQ(GetByName(L"BkFillColor", &result), S_OK);
    VARIANT asInt;
    VariantInit(&asInt);
    // The test doesn't fix which integer type a colour comes back as, so it converts first.
    // 0x00563412 is a positive LONG, so the conversion can't overflow.
    ASSERT_HRESULT_SUCCEEDED(VariantChangeType(&asInt, &result, 0, VT_I4));
    EXPECT_EQ(static_cast<COLORREF>(asInt.lVal), RGB(0x12, 0x34, 0x56));
}

TEST_F(SettingsDispatchTest, AnInvalidColourByNameFailsWithTheTranslationError) {
    EXCEPINFO excepInfo = {};
    const HRESULT hr = PutByName(L"BkFillColor", Int(0x03000000), &excepInfo);
    EXPECT_TRUE(FAILED(hr));
    // Automation reports a failing method either directly or as an exception.
    const HRESULT reported = hr == DISP_E_EXCEPTION ? excepInfo.scode : hr;
    EXPECT_EQ(reported, E_INVALIDARG);
    // The strings of a filled EXCEPINFO belong to the caller. The structure was zeroed above, and
    // SysFreeString accepts null, so this also holds when the failure came back directly.
    SysFreeString(excepInfo.bstrSource);
    SysFreeString(excepInfo.bstrDescription);
    SysFreeString(excepInfo.bstrHelpFile);
    // Starts at 1 so that the 0 expected below has to come from the getter; 0 is the default
    // colour, which the refused put must leave in place.
    OLE_COLOR stored = 1;
    m_spSettings->get_BkFillColor(&stored);
    EXPECT_EQ(stored, 0u);
}

TEST_F(SettingsDispatchTest, ResetToDefaultsIsCalledByName) {
    // Both properties are moved off their defaults first, otherwise the reset would have nothing
    // to undo.
    m_spSettings->put_ROIEnabled(VARIANT_TRUE);
    m_spSettings->put_InterpolationType(qmvstab_INTERPOLATIONTYPE_NEAREST);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(m_spDispatch->Invoke(IdOf(L"ResetToDefaults"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                   nullptr, nullptr, nullptr),
              S_OK);
    VARIANT_BOOL roi = VARIANT_TRUE;
    m_spSettings->get_ROIEnabled(&roi);
    EXPECT_EQ(roi, VARIANT_FALSE);
    qmvstab_InterpolationType interpolation{};
    m_spSettings->get_InterpolationType(&interpolation);
    EXPECT_EQ(interpolation, qmvstab_INTERPOLATIONTYPE_BILINEAR);
}

// The most derived interface, IQMFVStabilize3, whose members include every
// member of IQMFVStabilize and IQMFVStabilize2.
TEST_F(SettingsDispatchTest, TheTypeInformationDescribesTheDualInterface) {
    ComPtr<ITypeInfo> spTypeInfo;
    ASSERT_EQ(m_spSettings->GetTypeInfo(0, LOCALE_USER_DEFAULT, &spTypeInfo), S_OK);
    TYPEATTR* pAttr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(spTypeInfo->GetTypeAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, IID_IQMFVStabilize3));
    EXPECT_TRUE(pAttr->wTypeFlags & TYPEFLAG_FDUAL);
    // The attributes must go back to the ITypeInfo that gave them. This happens before the loop
    // because an ASSERT there returns early and would skip it.
    spTypeInfo->ReleaseTypeAttr(pAttr);
    for (const auto& [name, expected] :
         {std::pair{L"TopBottomCropMargin", 16}, std::pair{L"MaxZoom", 24}, std::pair{L"MotionModel", 26},
          std::pair{L"RollingShutter", 27}, std::pair{L"Latency", 28}}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        MEMBERID id = 0;
        ASSERT_EQ(spTypeInfo->GetIDsOfNames(names, 1, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
}

// Every row of the settings table names a property of the type library
// under the row's dispatch identifier, and no two rows share a key.
TEST_F(SettingsDispatchTest, TheSettingsTableAgreesWithTheTypeLibrary) {
    for (const SettingDescriptor& setting : AllSettings()) {
        const std::string name = setting.name;
        // Widening the name one char at a time is correct only while the names are plain ASCII.
        EXPECT_EQ(IdOf(std::wstring(name.begin(), name.end()).c_str()), setting.dispid) << name;
        for (const SettingDescriptor& other : AllSettings()) {
            // A row is told from itself by address, so both calls of AllSettings must walk the
            // same storage.
            if (&other != &setting) {
                EXPECT_FALSE(IsEqualGUID(*other.key, *setting.key)) << name << " " << other.name;
            }
        }
    }
}

// IQMFVStabilize2's properties by name: late-bound clients reach them through
// the same IDispatch as the older ones.
TEST_F(SettingsDispatchTest, TheNewPropertiesArePutAndReadByName) {
    ASSERT_EQ(PutByName(L"StabilizationMode", Int(qmvstab_STABILIZATIONMODE_PRECISE)), S_OK);
    VARIANT autoZoom;
    VariantInit(&autoZoom);
    autoZoom.vt = VT_BOOL;
    autoZoom.boolVal = VARIANT_TRUE;
    ASSERT_EQ(PutByName(L"AutoZoom", autoZoom), S_OK);
    ASSERT_EQ(PutByName(L"MaxZoom", Int(175)), S_OK);

    ComPtr<IQMFVStabilize2> spSettings2;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings.As(&spSettings2));
    qmvstab_enumStabilizationMode mode{};
    spSettings2->get_StabilizationMode(&mode);
    EXPECT_EQ(mode, qmvstab_STABILIZATIONMODE_PRECISE);
    long maxZoom = 0;
    spSettings2->get_MaxZoom(&maxZoom);
    EXPECT_EQ(maxZoom, 175);

    const struct {
        const wchar_t* name;
        VARTYPE vt;
        LONG value;
    } expected[] = {{L"StabilizationMode", VT_I4, 1}, {L"AutoZoom", VT_BOOL, VARIANT_TRUE}, {L"MaxZoom", VT_I4, 175}};
    for (const auto& property : expected) {
        VARIANT result;
        ASSERT_EQ(GetByName(property.name, &result), S_OK);
        EXPECT_EQ(result.vt, property.vt);
        // VT_BOOL fills only the 16-bit boolVal, so lVal must not be read for it. VARIANT_TRUE is
        // -1 and widens to the LONG -1 held in the table.
        EXPECT_EQ(property.vt == VT_BOOL ? result.boolVal : result.lVal, property.value);
    }
}

TEST_F(SettingsDispatchTest, AMaxZoomOutOfRangeByNameIsRefused) {
    EXCEPINFO excepInfo = {};
    const HRESULT hr = PutByName(L"MaxZoom", Int(250), &excepInfo);
    const HRESULT reported = hr == DISP_E_EXCEPTION ? excepInfo.scode : hr;
    EXPECT_EQ(reported, E_INVALIDARG);
    SysFreeString(excepInfo.bstrSource);
    SysFreeString(excepInfo.bstrDescription);
    SysFreeString(excepInfo.bstrHelpFile);
    VARIANT result;
    ASSERT_EQ(GetByName(L"MaxZoom", &result), S_OK);
    // 120 is the value the object held before the put: the refused 250 was neither stored nor
    // clamped to a limit.
    EXPECT_EQ(result.lVal, 120);
}

TEST_F(SettingsDispatchTest, OnlyTheNullInterfaceIdentifierIsAccepted) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Enabled")};
    DISPID id = 0;
    // The name is a valid one, so only the interface identifier can cause the refusal.
    EXPECT_EQ(m_spDispatch->GetIDsOfNames(IID_IUnknown, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
}  // namespace settingstest
