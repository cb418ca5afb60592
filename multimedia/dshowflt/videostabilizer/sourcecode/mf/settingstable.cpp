/*
 * Describes each stabilizer setting as one row of a constant table, so that other code can walk
 * the rows instead of naming properties one by one. The small templates turn a typed COM accessor
 * or a record field into a plain function with a fixed signature, which is what lets properties of
 * different types share one row layout. Values travel between the two sides as UINT32 patterns:
 * get and put work on a settings object, load and store on a VStabilizeSettings record. The table
 * can be reached in SettingId order or, through an array of pointers sorted on first use, in
 * dispatch identifier order.
 */
#include "settingstable.h"

#include "vstabilizesettings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

namespace {

// Calls a typed getter or setter of the interface with the stored pattern.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize::*Get)(T*)>
HRESULT GetThrough(const SettingsInterfaces& itf, UINT32* pValue) {
    // Zeroed first, because the pattern is written out even when the getter fails; a getter that
    // leaves its argument alone then yields 0 and not an indeterminate value.
    T value{};
    // pSettings is used unchecked, unlike the pointers of the two later interfaces, so the caller
    // must supply it.
    const HRESULT hr = (itf.pSettings->*Get)(&value);
    *pValue = static_cast<UINT32>(static_cast<LONG>(value));
    // The caller has to look at this result, since *pValue is written on failure too. The cast
    // through LONG extends the sign: VARIANT_TRUE is the 16-bit -1 and comes out as 0xFFFFFFFF,
    // not as 1.
    return hr;
}

// The reverse path: the pattern is read as a signed LONG and then narrowed to the property's type.
// 0xFFFFFFFF becomes -1, which is VARIANT_TRUE for a flag and plain -1 for a long.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize::*Put)(T)>
HRESULT PutThrough(const SettingsInterfaces& itf, UINT32 value) {
    return (itf.pSettings->*Put)(static_cast<T>(static_cast<LONG>(value)));
}

// Same conversion as GetThrough, for properties that an older object may not offer.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize2::*Get)(T*)>
HRESULT GetThrough2(const SettingsInterfaces& itf, UINT32* pValue) {
    // Returns before *pValue is touched, so the caller's variable keeps what it held.
    if (!itf.pSettings2) return E_NOINTERFACE;
    T value{};
    const HRESULT hr = (itf.pSettings2->*Get)(&value);
    *pValue = static_cast<UINT32>(static_cast<LONG>(value));
    return hr;
}

// Fails in the same way as its getter when the object lacks the interface, and nothing is set.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize2::*Put)(T)>
HRESULT PutThrough2(const SettingsInterfaces& itf, UINT32 value) {
    if (!itf.pSettings2) return E_NOINTERFACE;
    return (itf.pSettings2->*Put)(static_cast<T>(static_cast<LONG>(value)));
}

// A separate template is needed for each interface, because the accessor's class is part of the
// member pointer type.
template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize3::*Get)(T*)>
HRESULT GetThrough3(const SettingsInterfaces& itf, UINT32* pValue) {
    // An object may have IQMFVStabilize2 and still lack this one, so each pointer is tested on its
    // own.
    if (!itf.pSettings3) return E_NOINTERFACE;
    T value{};
    const HRESULT hr = (itf.pSettings3->*Get)(&value);
    *pValue = static_cast<UINT32>(static_cast<LONG>(value));
    return hr;
}

template <typename T, HRESULT (STDMETHODCALLTYPE IQMFVStabilize3::*Put)(T)>
HRESULT PutThrough3(const SettingsInterfaces& itf, UINT32 value) {
    // E_NOINTERFACE lets a caller tell an older object from a setter that refused the value.
    if (!itf.pSettings3) return E_NOINTERFACE;
    return (itf.pSettings3->*Put)(static_cast<T>(static_cast<LONG>(value)));
}

// A record field as the stored 32-bit pattern.
template <auto Field>
UINT32 LoadField(const VStabilizeSettings& s) {
    return static_cast<UINT32>(s.*Field);
}

// The field's type is deduced from the member pointer, so one template serves flags, numbers and
// enumerations. decltype of s.*Field is a reference, which has to be stripped before it can be the
// target of the cast.
template <auto Field>
void StoreField(VStabilizeSettings& s, UINT32 value) {
    using FieldType = std::remove_reference_t<decltype(s.*Field)>;
    // Going through INT32 keeps negative settings negative whatever the field's width: a Latency
    // of 0xFFFFFFFF is stored as -1.
    s.*Field = static_cast<FieldType>(static_cast<INT32>(value));
}

// The edges need their own pair because a member pointer cannot name a member nested in another,
// such as rcRoi.top; the edge is given relative to RECT instead.
template <LONG RECT::*Edge>
UINT32 LoadRoiEdge(const VStabilizeSettings& s) {
    return static_cast<UINT32>(s.rcRoi.*Edge);
}

template <LONG RECT::*Edge>
void StoreRoiEdge(VStabilizeSettings& s, UINT32 value) {
    s.rcRoi.*Edge = static_cast<LONG>(value);
}

// The model as the object is to take it: the record's two fields together.
UINT32 LoadMotionModel(const VStabilizeSettings& s) { return static_cast<UINT32>(s.MotionModel()); }

// The colour goes through the record's own conversion methods, not a cast of the field, so the
// table sees only the COLORREF form.
UINT32 LoadFillColor(const VStabilizeSettings& s) { return s.FillColorRef(); }
void StoreFillColor(VStabilizeSettings& s, UINT32 value) { s.SetFillColorRef(value); }

// Limits for rows without a real range: the full INT32 span, which no stored pattern can fall
// outside.
constexpr INT32 kAnyMin = INT32_MIN;
constexpr INT32 kAnyMax = INT32_MAX;

// Expands to two initialisers, get then put, in the order SettingDescriptor declares them. Name is
// pasted onto get_ and put_, so it must be the interface's property name, and Type must match the
// accessor's parameter exactly or the template argument does not compile.
#define QMV_ACCESSORS(Name, Type) \
    &GetThrough<Type, &IQMFVStabilize::get_##Name>, &PutThrough<Type, &IQMFVStabilize::put_##Name>
#define QMV_ACCESSORS2(Name, Type) \
    &GetThrough2<Type, &IQMFVStabilize2::get_##Name>, &PutThrough2<Type, &IQMFVStabilize2::put_##Name>

#define QMV_ACCESSORS3(Name, Type) \
    &GetThrough3<Type, &IQMFVStabilize3::get_##Name>, &PutThrough3<Type, &IQMFVStabilize3::put_##Name>

// Fills the load and store members, in that order. MotionModel does not use it, since its load
// combines two fields while its store sets nMotionModel alone.
#define QMV_FIELD(member) &LoadField<&VStabilizeSettings::member>, &StoreField<&VStabilizeSettings::member>
#define QMV_ROI_EDGE(edge) &LoadRoiEdge<&RECT::edge>, &StoreRoiEdge<&RECT::edge>

using enum SettingKind;
using enum SettingRange;
constexpr SettingInterface kV1 = SettingInterface::kIQMFVStabilize;
constexpr SettingInterface kV2 = SettingInterface::kIQMFVStabilize2;
constexpr SettingInterface kV3 = SettingInterface::kIQMFVStabilize3;
// -1 as the store's 32-bit pattern.
constexpr UINT32 kMinusOne = 0xFFFFFFFFu;

// clang-format off
// fb: the fallback, what a getter gives while its key cannot be read.
const SettingDescriptor kSettings[] = {
    // name                           itf  key                             id  kind    default                                    fb   min      max       range           unlocked get
    {"Enabled",                       kV1, &VSTAB_ENABLED,                 1,  kFlag,  1,                                         1,   0,       1,        kStoredAsGiven, false,
     QMV_ACCESSORS(Enabled, VARIANT_BOOL), QMV_FIELD(bEnabled)},
    {"ROITop",                        kV1, &VSTAB_ROI_TOP,                 4,  kValue, 0,                                         0,   kAnyMin, kAnyMax,  kStoredAsGiven, false,
     QMV_ACCESSORS(ROITop, long), QMV_ROI_EDGE(top)},
    {"ROILeft",                       kV1, &VSTAB_ROI_LEFT,                5,  kValue, 0,                                         0,   kAnyMin, kAnyMax,  kStoredAsGiven, false,
     QMV_ACCESSORS(ROILeft, long), QMV_ROI_EDGE(left)},
    {"ROIBottom",                     kV1, &VSTAB_ROI_BOTTOM,              6,  kValue, 10000,                                     0,   kAnyMin, kAnyMax,  kStoredAsGiven, false,
     QMV_ACCESSORS(ROIBottom, long), QMV_ROI_EDGE(bottom)},
    {"ROIRight",                      kV1, &VSTAB_ROI_RIGHT,               7,  kValue, 10000,                                     0,   kAnyMin, kAnyMax,  kStoredAsGiven, false,
     QMV_ACCESSORS(ROIRight, long), QMV_ROI_EDGE(right)},
    {"ROIEnabled",                    kV1, &VSTAB_ROI_ENABLED,             3,  kFlag,  0,                                         0,   0,       1,        kStoredAsGiven, false,
     QMV_ACCESSORS(ROIEnabled, VARIANT_BOOL), QMV_FIELD(bROIEnabled)},
    {"GlobalEstimationCoefficients",  kV1, &VSTAB_ESTIMATION_COEFFICIENTS, 8,  kValue, qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y,  0,   0,       1,        kStoredAsGiven, false,
     QMV_ACCESSORS(GlobalEstimationCoefficients, qmvstab_GlobalEstimationCoefficients), QMV_FIELD(nCoefficients)},
    {"GlobalEstimationQuality",       kV1, &VSTAB_ESTIMATION_QUALITY,      9,  kValue, qmvstab_GLOBALESTIMATIONQUALITY_3,         0,   0,       3,        kStoredAsGiven, false,
     QMV_ACCESSORS(GlobalEstimationQuality, qmvstab_GlobalEstimationQuality), QMV_FIELD(nQuality)},
    {"PathSmoothingLevel",            kV1, &VSTAB_SMOOTHING_LEVEL,         10, kValue, qmvstab_PATHSMOOTHINGLEVEL_6,              0,   4,       128,      kStoredAsGiven, false,
     QMV_ACCESSORS(PathSmoothingLevel, qmvstab_PathSmoothingLevel), QMV_FIELD(nSmoothingLevel)},
    {"BkFillColor",                   kV1, &VSTAB_FILL_COLOR,              13, kColor, RGB(0, 0, 0),                              0,   0,       0xFFFFFF, kStoredAsGiven, false,
     QMV_ACCESSORS(BkFillColor, OLE_COLOR), &LoadFillColor, &StoreFillColor},
    {"LeftRightCropMargin",           kV1, &VSTAB_LR_CROP_MARGIN,          15, kValue, 0,                                         0,   kAnyMin, kAnyMax,  kStoredAsGiven, false,
     QMV_ACCESSORS(LeftRightCropMargin, long), QMV_FIELD(nLRCropMargin)},
    {"TopBottomCropMargin",           kV1, &VSTAB_TB_CROP_MARGIN,          16, kValue, 0,                                         0,   kAnyMin, kAnyMax,  kStoredAsGiven, false,
     QMV_ACCESSORS(TopBottomCropMargin, long), QMV_FIELD(nTBCropMargin)},
    {"CropEnabled",                   kV1, &VSTAB_CROP_ENABLED,            14, kFlag,  0,                                         0,   0,       1,        kStoredAsGiven, false,
     QMV_ACCESSORS(CropEnabled, VARIANT_BOOL), QMV_FIELD(bCropEnabled)},
    {"InterpolationType",             kV1, &VSTAB_INTERPOLATION,           17, kValue, qmvstab_INTERPOLATIONTYPE_BILINEAR,        0,   0,       1,        kStoredAsGiven, false,
     QMV_ACCESSORS(InterpolationType, qmvstab_InterpolationType), QMV_FIELD(nInterpolation)},
    {"ClippingOption",                kV1, &VSTAB_CLIPPING_OPTION,         18, kValue, qmvstab_CLIPPINGOPTIONS_OUTLINE,           0,   0,       2,        kStoredAsGiven, false,
     QMV_ACCESSORS(ClippingOption, qmvstab_enumClippingOption), QMV_FIELD(nClippingOption)},
    {"StabilizationMode",             kV2, &VSTAB_STABILIZATION_MODE,      22, kValue, qmvstab_STABILIZATIONMODE_CLASSIC,         0,   0,       1,        kRejected,      false,
     QMV_ACCESSORS2(StabilizationMode, qmvstab_enumStabilizationMode), QMV_FIELD(nMode)},
    {"AutoZoom",                      kV2, &VSTAB_AUTO_ZOOM,               23, kFlag,  0,                                         0,   0,       1,        kStoredAsGiven, false,
     QMV_ACCESSORS2(AutoZoom, VARIANT_BOOL), QMV_FIELD(bAutoZoom)},
    {"MaxZoom",                       kV2, &VSTAB_MAX_ZOOM,                24, kValue, 120,                                       120, 100,     200,      kRejected,      false,
     QMV_ACCESSORS2(MaxZoom, long), QMV_FIELD(nMaxZoom)},
    {"Threads",                       kV3, &VSTAB_THREADS,                 25, kValue, 0,                                         0,   0,       64,       kRejected,      false,
     QMV_ACCESSORS3(Threads, long), QMV_FIELD(nThreads)},
    {"Latency",                       kV3, &VSTAB_LATENCY,                 28, kValue, kMinusOne,                                 kMinusOne, -1, 64,     kRejected,      false,
     QMV_ACCESSORS3(Latency, long), QMV_FIELD(nLatency)},
    {"MotionModel",                   kV3, &VSTAB_MOTION_MODEL,            26, kValue, qmvstab_MOTIONMODEL_TRANSLATION,           0,   0,       2,        kRejected,      false,
     QMV_ACCESSORS3(MotionModel, qmvstab_enumMotionModel), &LoadMotionModel, &StoreField<&VStabilizeSettings::nMotionModel>},
    {"RollingShutter",                kV3, &VSTAB_ROLLING_SHUTTER,         27, kValue, 0,                                         0,   -1,      100,      kRejected,      false,
     QMV_ACCESSORS3(RollingShutter, long), QMV_FIELD(nRollingShutter)},
    {"AutoReconnect",                 kV1, &VSTAB_AUTO_RECONNECT,          2,  kFlag,  1,                                         1,   0,       1,        kStoredAsGiven, true,
     QMV_ACCESSORS(AutoReconnect, VARIANT_BOOL), nullptr, nullptr},
};
// clang-format on

#undef QMV_ACCESSORS
#undef QMV_ACCESSORS2
#undef QMV_ACCESSORS3
#undef QMV_FIELD
#undef QMV_ROI_EDGE

// Catches a missing or surplus row, but not two rows in the wrong order: those would compile, and
// Setting would then return the wrong descriptor. Keep the rows in step with SettingId by hand.
static_assert(std::size(kSettings) == kSettingCount, "one row per SettingId");

}  // namespace

std::span<const SettingDescriptor> AllSettings() { return kSettings; }

// The identifier is the array index and is not checked, so it must be below kSettingCount.
const SettingDescriptor& Setting(SettingId id) { return kSettings[id]; }

std::span<const SettingDescriptor* const> SettingsInDispatchOrder() {
    // Built once, on the first call; C++ makes that initialisation safe against concurrent
    // callers. It must be static because the returned span only points into it.
    static const std::array<const SettingDescriptor*, kSettingCount> s_order = [] {
        std::array<const SettingDescriptor*, kSettingCount> order{};
        for (size_t i = 0; i < kSettingCount; ++i) order[i] = &kSettings[i];
        // Dispatch identifiers differ from row to row, so the order is fully determined even
        // though std::sort is not stable. AutoReconnect, the last row with identifier 2, moves to
        // second place, and Latency (28) ends up after MotionModel (26) and RollingShutter (27).
        std::sort(order.begin(), order.end(),
                  [](const SettingDescriptor* a, const SettingDescriptor* b) { return a->dispid < b->dispid; });
        return order;
    }();
    return s_order;
}
