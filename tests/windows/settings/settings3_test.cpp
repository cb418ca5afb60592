// IQMFVStabilize3: the path planner's latency, the motion model and the
// rolling shutter beside the older settings, on the same object, in the same
// store and the same registry value; saved data of either version loads in
// either, range-checked.
#include "settings_test_support.h"

#include "settingstable.h"
#include "uniqueregkey.h"
#include "vstabilizesettings.h"

#include <mfapi.h>

#include <string>
#include <vector>

namespace settingstest {
namespace {

constexpr wchar_t kValueName[] = L"Attributes";

long LatencyOf(IQMFVStabilize3* p) {
    // The -1 that serves as a marker elsewhere is a valid latency, so the marker here lies below
    // the whole range of -1 to 64.
    long value = -99;
    EXPECT_HRESULT_SUCCEEDED(p->get_Latency(&value));
    return value;
}

// A value property of IQMFVStabilize3, read and written as a long.
struct Property3 {
    // Both pointers speak in long whatever the property's own type is, so one table and one test
    // body can run the latency, the enum and the shutter alike.
    HRESULT (*get)(IQMFVStabilize3*, long*);
    HRESULT (*put)(IQMFVStabilize3*, long);
    // The tests put this first. A refused put then has to leave it in place, and a load has to
    // replace it, which a property still at its default could not show.
    long other;  // a value in range other than the default
};

template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize3::*Get)(T*)>
HRESULT GetAs(IQMFVStabilize3* p, long* pValue) {
    // Zero-initialised, so after a failed call the caller gets 0 and not an undefined number. The
    // result code is passed on and has to be checked apart from the value.
    T value{};
    const HRESULT hr = (p->*Get)(&value);
    *pValue = static_cast<long>(value);
    return hr;
}

template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize3::*Put)(T)>
HRESULT PutAs(IQMFVStabilize3* p, long value) {
    // The cast does not check anything. An out-of-range number reaches the setter as it is, so the
    // refusal under test is the setter's own.
    return (p->*Put)(static_cast<T>(value));
}

// Each property comes with a value that differs from its default: 5 against -1 here, 1 against 0
// for the model and 30 against 0 for the shutter.
const Property3 kLatency = {&GetAs<long, &IQMFVStabilize3::get_Latency>, &PutAs<long, &IQMFVStabilize3::put_Latency>,
                            5};
// The enum type is written out in the template arguments because the type of the member pointer
// after it depends on it.
const Property3 kMotionModel = {&GetAs<qmvstab_enumMotionModel, &IQMFVStabilize3::get_MotionModel>,
                                &PutAs<qmvstab_enumMotionModel, &IQMFVStabilize3::put_MotionModel>, 1};
const Property3 kRollingShutter = {&GetAs<long, &IQMFVStabilize3::get_RollingShutter>,
                                   &PutAs<long, &IQMFVStabilize3::put_RollingShutter>, 30};

long ValueOf(const Property3& property, IQMFVStabilize3* p) {
    long value = -99;
    EXPECT_HRESULT_SUCCEEDED(property.get(p, &value));
    return value;
}

long CoefficientsOf(IQMFVStabilize* p) {
    qmvstab_GlobalEstimationCoefficients value{};
    EXPECT_HRESULT_SUCCEEDED(p->get_GlobalEstimationCoefficients(&value));
    return value;
}

class Settings3Test : public Settings3Fixture {
protected:
    std::vector<BYTE> SavedValue() {
        CUniqueRegKey key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, KEY_READ, key.Put()), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
        return data;
    }
    void WriteValue(const std::vector<BYTE>& data) {
        CUniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), kValueName, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    // Serialises whatever the store holds at this moment. The size has to be asked for first, as
    // the second call fills a buffer of that size.
    static std::vector<BYTE> BlobOf(IMFAttributes* pStore) {
        UINT32 size = 0;
        EXPECT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(pStore, &size));
        std::vector<BYTE> blob(size);
        EXPECT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(pStore, blob.data(), size));
        return blob;
    }
    // A store holding only `items` (key, value), as saved data.
    static std::vector<BYTE> BlobOf(const std::vector<std::pair<const GUID*, UINT32>>& items) {
        ComPtr<IMFAttributes> spStore;
        EXPECT_HRESULT_SUCCEEDED(MFCreateAttributes(&spStore, kSettingCount));
        // Keys that are not listed are truly absent from the data, and not present with a default.
        // The tests for missing keys rest on that difference.
        for (const auto& [key, value] : items) EXPECT_HRESULT_SUCCEEDED(spStore->SetUINT32(*key, value));
        return BlobOf(spStore.Get());
    }
    static ComPtr<CQMVStabilizeImpl> NewLoadedSettings() {
        ComPtr<CQMVStabilizeImpl> sp = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
        EXPECT_EQ(sp->LoadAttributes(), S_OK);
        return sp;
    }
};

TEST_F(Settings3Test, TheLatencyStartsAtHalfTheWindowAndIsReachedFromEveryInterface) {
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), -1);
    EXPECT_EQ(m_spSettings3->get_Latency(nullptr), E_POINTER);
    // Goes down to the older interface and back up again. Getting the same pointer shows that
    // neither interface is a separate object, and the 3 put through one pointer reads back through
    // the other.
    ComPtr<IQMFVStabilize2> sp2;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings3.As(&sp2));
    ComPtr<IQMFVStabilize3> back;
    ASSERT_HRESULT_SUCCEEDED(sp2.As(&back));
    EXPECT_EQ(back.Get(), m_spSettings3.Get());
    ASSERT_HRESULT_SUCCEEDED(m_spSettings3->put_Latency(3));
    EXPECT_EQ(LatencyOf(back.Get()), 3);
    // The reset is called on the older interface and still has to cover the latency.
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), -1);
}

struct RangeCase {
    const char* name;
    // Points to one of the constants above, so a row carries its getter and setter with it and the
    // test needs no branch for each property.
    const Property3* property;
    LONG value;
    HRESULT expected;
};

// The rows sit on both sides of each limit: -2 and 65 are refused for the latency where -1 and 64
// are stored, 3 for the model where 2 is, and -2 and 101 for the shutter where -1 and 100 are.
const RangeCase kRangeCases[] = {
    {"BelowHalfTheWindowsMark", &kLatency, -2, E_INVALIDARG},
    {"HalfTheWindow", &kLatency, -1, S_OK},
    {"None", &kLatency, 0, S_OK},
    {"Largest", &kLatency, 64, S_OK},
    {"AboveTheLargest", &kLatency, 65, E_INVALIDARG},
    {"FarBelow", &kLatency, -1000, E_INVALIDARG},
    {"MotionModelNegative", &kMotionModel, -1, E_INVALIDARG},
    {"MotionModelTranslation", &kMotionModel, 0, S_OK},
    {"MotionModelSimilarity", &kMotionModel, 2, S_OK},
    {"MotionModelAboveSimilarity", &kMotionModel, 3, E_INVALIDARG},
    {"RollingShutterBelowAutomatic", &kRollingShutter, -2, E_INVALIDARG},
    {"RollingShutterAutomatic", &kRollingShutter, -1, S_OK},
    {"RollingShutterOff", &kRollingShutter, 0, S_OK},
    {"RollingShutterShortestReadout", &kRollingShutter, 1, S_OK},
    {"RollingShutterWholeFrame", &kRollingShutter, 100, S_OK},
    {"RollingShutterAboveAWholeFrame", &kRollingShutter, 101, E_INVALIDARG},
};

class Settings3RangeTest : public Settings3Test, public testing::WithParamInterface<RangeCase> {};

TEST_P(Settings3RangeTest, OnlyValuesInRangeAreStored) {
    const Property3& property = *GetParam().property;
    // Starting from the other value makes both outcomes visible. For the latency, an accepted 64
    // replaces the 5, while a refused 65 leaves the 5. Starting from the default, a setter that
    // ignored an accepted -1 would go unnoticed.
    ASSERT_EQ(property.put(m_spSettings3.Get(), property.other), S_OK);
    EXPECT_EQ(property.put(m_spSettings3.Get(), GetParam().value), GetParam().expected);
    EXPECT_EQ(ValueOf(property, m_spSettings3.Get()), GetParam().expected == S_OK ? GetParam().value : property.other);
}

INSTANTIATE_TEST_SUITE_P(Values, Settings3RangeTest, testing::ValuesIn(kRangeCases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// The record carries the latency to the engine; saved data out of range
// configures as its nearest end.
TEST_F(Settings3Test, TheRecordBindsTheLatency) {
    ASSERT_EQ(m_spSettings3->put_Latency(2), S_OK);
    VStabilizeSettings record;
    record.SetDefaults();
    EXPECT_EQ(record.nLatency, -1);
    // In the settings -1 stands for half the window, and the engine has a named constant for it.
    // The engine works out the actual number, so the record does not have to follow changes of the
    // window.
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, vstab::EngineSettings::kHalfWindow);
    record.ReadFrom(m_spSettings.Get());
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, 2);
    record.nLatency = 900;
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, vstab::EngineSettings::kMaxLatency);
    // Half the window is the lowest value of the range, so anything below it ends there: -7 is
    // treated like -1 and not raised to 0.
    record.nLatency = -7;
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, vstab::EngineSettings::kHalfWindow);
}

// Saved with the latency, read by code that knows only the older keys: the
// platform loads the value and the older settings are there as saved.
TEST_F(Settings3Test, ANewValueLoadsInAReaderOfTheOlderKeys) {
    ComPtr<IQMFVStabilize2> sp2;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings3.As(&sp2));
    sp2->put_MaxZoom(150);
    m_spSettings3->put_Latency(4);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    const std::vector<BYTE> saved = SavedValue();
    ComPtr<IMFAttributes> spPlain;
    // Only the initial capacity; the store takes in the keys beyond it, so older code with a fixed
    // number here still loads the data.
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 19));
    ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(spPlain.Get(), saved.data(), static_cast<UINT32>(saved.size())));
    UINT32 maxZoom = 0, latency = 0;
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_MAX_ZOOM, &maxZoom));
    EXPECT_EQ(maxZoom, 150u);
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_LATENCY, &latency));
    EXPECT_EQ(latency, 4u);

    ComPtr<CQMVStabilizeImpl> spLoaded = NewLoadedSettings();
    EXPECT_EQ(LatencyOf(Settings3Of(spLoaded.Get()).Get()), 4);
}

// Saved before the latency existed: the older settings load, the latency
// takes its default (half the window), also in an object that held another
// value; -1 is in the store as its 32-bit pattern.
TEST_F(Settings3Test, AnOlderValueLoadsWithHalfTheWindow) {
    ComPtr<IMFAttributes> spOld;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spOld, 19));
    for (const SettingDescriptor& setting : AllSettings()) {
        // Leaves out everything that belongs to the newest interface, so the motion model and the
        // rolling shutter are missing along with the latency.
        if (setting.itf != SettingInterface::kIQMFVStabilize3) {
            ASSERT_HRESULT_SUCCEEDED(spOld->SetUINT32(*setting.key, setting.defaultValue));
        }
    }
    // Differs from the default of 120, so finding 170 later shows that the older data was really
    // read and not replaced as a whole.
    spOld->SetUINT32(VSTAB_MAX_ZOOM, 170);
    UINT32 size = 0;
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(spOld.Get(), &size));
    std::vector<BYTE> blob(size);
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(spOld.Get(), blob.data(), size));
    WriteValue(blob);

    // Held by the object but not in the planted data. The load has to turn it into -1, not keep
    // it.
    m_spSettings3->put_Latency(2);
    ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), -1);
    long maxZoom = 0;
    m_spSettings3->get_MaxZoom(&maxZoom);
    EXPECT_EQ(maxZoom, 170);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    const std::vector<BYTE> resaved = SavedValue();
    ComPtr<IMFAttributes> spPlain;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 20));
    ASSERT_HRESULT_SUCCEEDED(
        MFInitAttributesFromBlob(spPlain.Get(), resaved.data(), static_cast<UINT32>(resaved.size())));
    UINT32 latency = 0;
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_LATENCY, &latency));
    EXPECT_EQ(latency, 0xFFFFFFFFu);
}

TEST_F(Settings3Test, TheNewSettingsStartAtTheirDefaultsAndResetToThem) {
    EXPECT_EQ(ValueOf(kMotionModel, m_spSettings3.Get()), qmvstab_MOTIONMODEL_TRANSLATION);
    EXPECT_EQ(ValueOf(kRollingShutter, m_spSettings3.Get()), 0);
    EXPECT_EQ(m_spSettings3->get_MotionModel(nullptr), E_POINTER);
    EXPECT_EQ(m_spSettings3->get_RollingShutter(nullptr), E_POINTER);
    // Similarity also changes what the coefficients read as, from translation to rotation. The
    // reset therefore has to restore both properties, and both are checked below.
    ASSERT_EQ(m_spSettings3->put_MotionModel(qmvstab_MOTIONMODEL_SIMILARITY), S_OK);
    ASSERT_EQ(m_spSettings3->put_RollingShutter(-1), S_OK);
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    EXPECT_EQ(ValueOf(kMotionModel, m_spSettings3.Get()), qmvstab_MOTIONMODEL_TRANSLATION);
    EXPECT_EQ(CoefficientsOf(m_spSettings.Get()), qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y);
    EXPECT_EQ(ValueOf(kRollingShutter, m_spSettings3.Get()), 0);
}

// GlobalEstimationCoefficients and MotionModel are one setting: each put is
// read back through both, notifies once, and is saved as it reads.
struct MotionStep {
    enum Property { kCoefficients, kModel } property;
    long value;
};

struct MotionCase {
    const char* name;
    std::vector<MotionStep> steps;
    long coefficients;
    long model;
    // Counts the puts that changed something and not the steps, so it can be lower than their
    // number. A model that touches both properties still counts once.
    long notices;
};

// The coefficients read 1 for rotation and similarity alike, which explains the odd rows. After
// similarity, a put of coefficient 1 equals what is already read, so nothing is written and
// similarity stays. A stored coefficient of 5 reads as model 0, so putting model 0 is no change
// either and the 5 remains, with one notice in all.
const MotionCase kMotionCases[] = {
    {"SimilarityReadsAsRotationToOlderClients", {{MotionStep::kModel, 2}}, 1, 2, 1},
    {"RotationByTheCoefficientsIsTheRotationModel", {{MotionStep::kCoefficients, 1}}, 1, 1, 1},
    {"TranslationByTheModelClearsTheRotation", {{MotionStep::kCoefficients, 1}, {MotionStep::kModel, 0}}, 0, 0, 2},
    {"TranslationByTheCoefficientsEndsSimilarity", {{MotionStep::kModel, 2}, {MotionStep::kCoefficients, 0}}, 0, 0, 2},
    {"SimilarityDoesNotReturnWithTheNextRotation",
     {{MotionStep::kModel, 2}, {MotionStep::kCoefficients, 0}, {MotionStep::kCoefficients, 1}},
     1,
     1,
     3},
    {"RotationByTheCoefficientsKeepsSimilarity", {{MotionStep::kModel, 2}, {MotionStep::kCoefficients, 1}}, 1, 2, 1},
    {"RotationByTheModelEndsSimilarity", {{MotionStep::kModel, 2}, {MotionStep::kModel, 1}}, 1, 1, 2},
    {"ACoefficientOutOfRangeReadsAsTranslationAndStays",
     {{MotionStep::kCoefficients, 5}, {MotionStep::kModel, 0}},
     5,
     0,
     1},
    {"ARefusedModelChangesNothing", {{MotionStep::kModel, 1}, {MotionStep::kModel, 3}}, 1, 1, 1},
};

class MotionModelTest : public Settings3Test, public testing::WithParamInterface<MotionCase> {};

TEST_P(MotionModelTest, BothPropertiesReadOneModel) {
    const long before = StoreNotices();
    // The results of the puts are left unchecked because one row contains a model that is refused.
    // What counts is the state and the number of notices after the last step.
    for (const MotionStep& step : GetParam().steps) {
        if (step.property == MotionStep::kCoefficients)
            m_spSettings->put_GlobalEstimationCoefficients(
                static_cast<qmvstab_GlobalEstimationCoefficients>(step.value));
        else
            m_spSettings3->put_MotionModel(static_cast<qmvstab_enumMotionModel>(step.value));
    }
    EXPECT_EQ(CoefficientsOf(m_spSettings.Get()), GetParam().coefficients);
    EXPECT_EQ(ValueOf(kMotionModel, m_spSettings3.Get()), GetParam().model);
    EXPECT_EQ(StoreNotices() - before, GetParam().notices);

    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    // A fresh object has to show the same pair of values, also for the coefficient of 5, which is
    // saved and loaded as it stands while its model still reads as 0.
    ComPtr<CQMVStabilizeImpl> spLoaded = NewLoadedSettings();
    EXPECT_EQ(CoefficientsOf(spLoaded.Get()), GetParam().coefficients);
    EXPECT_EQ(ValueOf(kMotionModel, Settings3Of(spLoaded.Get()).Get()), GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(Sequences, MotionModelTest, testing::ValuesIn(kMotionCases),
                         [](const testing::TestParamInfo<MotionCase>& info) { return std::string(info.param.name); });

// Saved data, whichever version wrote it, loads range-checked over what the
// object held: a key that is missing or out of range gives the default.
struct SavedCase {
    const char* name;
    // The complete content of the saved data. A key left out of this list is missing when the
    // object loads, which is how the rows for absent settings are made.
    std::vector<std::pair<const GUID*, UINT32>> items;
    const Property3* property;
    long loaded;
};

// For the motion model, the coefficients decide first and the model can only refine a rotation.
// Coefficient 1 with model 2 loads as similarity, coefficient 0 with model 2 as translation, and
// coefficient 1 with the unknown model 3 as plain rotation. The other two properties fall back to
// their defaults, -1 for a latency of 65 and 0 for a shutter of 101.
const SavedCase kSavedCases[] = {
    {"LatencyLargest", {{&VSTAB_LATENCY, 64}}, &kLatency, 64},
    {"LatencyAboveTheLargest", {{&VSTAB_LATENCY, 65}}, &kLatency, -1},
    {"LatencyBelowHalfTheWindow", {{&VSTAB_LATENCY, 0xFFFFFFFEu}}, &kLatency, -1},
    {"OnlyTheRotationKey", {{&VSTAB_ESTIMATION_COEFFICIENTS, 1}}, &kMotionModel, 1},
    {"OnlyTheTranslationKey", {{&VSTAB_ESTIMATION_COEFFICIENTS, 0}}, &kMotionModel, 0},
    {"Similarity", {{&VSTAB_ESTIMATION_COEFFICIENTS, 1}, {&VSTAB_MOTION_MODEL, 2}}, &kMotionModel, 2},
    {"SimilarityOverruledByTranslation",
     {{&VSTAB_ESTIMATION_COEFFICIENTS, 0}, {&VSTAB_MOTION_MODEL, 2}},
     &kMotionModel,
     0},
    {"AModelOfALaterVersionWithRotation",
     {{&VSTAB_ESTIMATION_COEFFICIENTS, 1}, {&VSTAB_MOTION_MODEL, 3}},
     &kMotionModel,
     1},
    {"WithoutTheRollingShutterKey", {{&VSTAB_SMOOTHING_LEVEL, 12}}, &kRollingShutter, 0},
    {"RollingShutterAutomatic", {{&VSTAB_ROLLING_SHUTTER, 0xFFFFFFFFu}}, &kRollingShutter, -1},
    {"RollingShutterWholeFrame", {{&VSTAB_ROLLING_SHUTTER, 100}}, &kRollingShutter, 100},
    {"RollingShutterAboveAWholeFrame", {{&VSTAB_ROLLING_SHUTTER, 101}}, &kRollingShutter, 0},
    {"RollingShutterBelowAutomatic", {{&VSTAB_ROLLING_SHUTTER, 0xFFFFFFFEu}}, &kRollingShutter, 0},
};

class SavedValueTest : public Settings3Test, public testing::WithParamInterface<SavedCase> {};

TEST_P(SavedValueTest, LoadsRangeChecked) {
    WriteValue(BlobOf(GetParam().items));
    const Property3& property = *GetParam().property;
    // Makes the object hold something before the load. A shutter at 30, for instance, has to end
    // at 0 when its key is missing from the data, and at 100 when the data says 100.
    ASSERT_EQ(property.put(m_spSettings3.Get(), property.other), S_OK);
    ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_EQ(ValueOf(property, m_spSettings3.Get()), GetParam().loaded);
}

INSTANTIATE_TEST_SUITE_P(Values, SavedValueTest, testing::ValuesIn(kSavedCases),
                         [](const testing::TestParamInfo<SavedCase>& info) { return std::string(info.param.name); });

// Saved with similarity, loaded and changed by code that knows only the
// coefficients: its translation and then rotation are what loads, not the
// similarity of before.
TEST_F(Settings3Test, AnOlderReadersRotationDoesNotBringBackSimilarity) {
    ASSERT_EQ(m_spSettings3->put_MotionModel(qmvstab_MOTIONMODEL_SIMILARITY), S_OK);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    // Plays a program that knows only the coefficients. It loads all the saved data, changes the
    // one key and writes everything back, including the motion model key it does not understand
    // and therefore carries along unchanged.
    auto olderReaderSets = [this](UINT32 coefficients) {
        const std::vector<BYTE> saved = SavedValue();
        ComPtr<IMFAttributes> spPlain;
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, kSettingCount));
        ASSERT_HRESULT_SUCCEEDED(
            MFInitAttributesFromBlob(spPlain.Get(), saved.data(), static_cast<UINT32>(saved.size())));
        ASSERT_HRESULT_SUCCEEDED(spPlain->SetUINT32(VSTAB_ESTIMATION_COEFFICIENTS, coefficients));
        WriteValue(BlobOf(spPlain.Get()));
    };
    // The data now holds coefficient 0 beside the model 2 of the first save, and the coefficient
    // wins.
    olderReaderSets(qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y);
    ComPtr<CQMVStabilizeImpl> spLoaded = NewLoadedSettings();
    EXPECT_EQ(ValueOf(kMotionModel, Settings3Of(spLoaded.Get()).Get()), qmvstab_MOTIONMODEL_TRANSLATION);
    // This save is what removes the old similarity, because it writes the model as it now reads.
    // Without it the next change would put coefficient 1 beside a leftover model 2, and that pair
    // loads as similarity.
    ASSERT_EQ(spLoaded->SaveAttributes(), S_OK);
    olderReaderSets(qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA);
    EXPECT_EQ(ValueOf(kMotionModel, Settings3Of(NewLoadedSettings().Get()).Get()), qmvstab_MOTIONMODEL_ROTATION);
}

// What the record gives the engine: similarity in the precise mode only
// (the classic mode measures it as rotation), the coefficients as before
// otherwise, and a rolling shutter held to the engine's range, in the
// precise mode alone.
struct BindingCase {
    const char* name;
    INT32 mode;
    // Set apart from the model so that a row can hold a pair that contradicts itself, such as
    // coefficient 0 with model 2.
    INT32 coefficients;
    INT32 model;
    INT32 rollingShutter;
    // A plain int and not an enumerator, since one row expects an out-of-range coefficient of 5 to
    // reach the engine unchanged.
    int engineModel;
    int engineShutter;
};

constexpr INT32 kClassic = qmvstab_STABILIZATIONMODE_CLASSIC;
constexpr INT32 kPrecise = qmvstab_STABILIZATIONMODE_PRECISE;

// Similarity needs the precise mode and coefficient 1 together; in the classic mode the same pair
// gives rotation, and with coefficient 0 it gives translation. A shutter of 37 passes as it is in
// the precise mode and becomes 0 in the classic one. Beyond the range the nearest end is taken:
// 150 becomes the largest readout and -9 automatic.
const BindingCase kBindingCases[] = {
    {"ClassicTranslation", kClassic, 0, 0, 0, vstab::EngineSettings::kTranslation, 0},
    {"ClassicRunsSimilarityAsRotation", kClassic, 1, 2, 0, vstab::EngineSettings::kTranslationRotation, 0},
    {"PreciseSimilarity", kPrecise, 1, 2, 0, vstab::EngineSettings::kSimilarity, 0},
    {"PreciseRotation", kPrecise, 1, 1, 0, vstab::EngineSettings::kTranslationRotation, 0},
    {"PreciseSimilarityOverruledByTranslation", kPrecise, 0, 2, 0, vstab::EngineSettings::kTranslation, 0},
    {"ACoefficientOutOfRangeAsBefore", kPrecise, 5, 2, 0, 5, 0},
    {"RollingShutterAutomatic", kPrecise, 0, 0, -1, vstab::EngineSettings::kTranslation,
     vstab::EngineSettings::kReadoutAuto},
    {"RollingShutterReadout", kPrecise, 0, 0, 37, vstab::EngineSettings::kTranslation, 37},
    {"RollingShutterNotInTheClassicMode", kClassic, 0, 0, 37, vstab::EngineSettings::kTranslation, 0},
    {"RollingShutterAboveAWholeFrame", kPrecise, 0, 0, 150, vstab::EngineSettings::kTranslation,
     vstab::EngineSettings::kMaxReadoutPercent},
    {"RollingShutterBelowAutomatic", kPrecise, 0, 0, -9, vstab::EngineSettings::kTranslation,
     vstab::EngineSettings::kReadoutAuto},
};

class EngineBindingTest : public Settings3Test, public testing::WithParamInterface<BindingCase> {};

TEST_P(EngineBindingTest, TheRecordGivesTheEngineItsModelAndShutter) {
    VStabilizeSettings record;
    record.SetDefaults();
    // The fields are filled directly and not through the properties, which would refuse a shutter
    // of 150 and keep the model and the coefficients in step. Only the conversion is under test
    // here.
    record.nMode = GetParam().mode;
    record.nCoefficients = GetParam().coefficients;
    record.nMotionModel = GetParam().model;
    record.nRollingShutter = GetParam().rollingShutter;
    const vstab::EngineSettings engine = record.ToEngineSettings(640, 480);
    EXPECT_EQ(engine.motionModel, GetParam().engineModel);
    EXPECT_EQ(engine.rollingShutter, GetParam().engineShutter);
}

INSTANTIATE_TEST_SUITE_P(Settings, EngineBindingTest, testing::ValuesIn(kBindingCases),
                         [](const testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

// Through the settings object into a configured engine.
TEST_F(Settings3Test, TheEngineRunsSimilarityInThePreciseModeAndRotationInTheClassic) {
    ASSERT_EQ(m_spSettings3->put_MotionModel(qmvstab_MOTIONMODEL_SIMILARITY), S_OK);
    TestFrame frame(64, 48);
    // The settings are still in the classic mode, so this frame configures the engine with
    // rotation although the property says similarity.
    ASSERT_TRUE(Stabilize(m_spSettings.Get(), frame).ok);
    EXPECT_EQ(m_pKernel->Coefficients(), vstab::EngineSettings::kTranslationRotation);
    ASSERT_EQ(m_spSettings3->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE), S_OK);
    // A put alone does not reach the engine. Each change needs a frame after it before the kernel
    // can report the new coefficients.
    ASSERT_TRUE(Stabilize(m_spSettings.Get(), frame).ok);
    EXPECT_EQ(m_pKernel->Coefficients(), vstab::EngineSettings::kSimilarity);
    // Uses the older property on purpose: translation put there has to end the similarity that was
    // chosen through the newer one, all the way into the engine.
    ASSERT_EQ(m_spSettings->put_GlobalEstimationCoefficients(qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y), S_OK);
    ASSERT_TRUE(Stabilize(m_spSettings.Get(), frame).ok);
    EXPECT_EQ(m_pKernel->Coefficients(), vstab::EngineSettings::kTranslation);
}

}  // namespace
}  // namespace settingstest
