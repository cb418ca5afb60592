#include "vstabilizesettings.h"

#include "debugassert.h"
#include "qmfvstabilize.h"
#include "settingstable.h"

#include <olectl.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>

namespace {

void ReportIfFailed([[maybe_unused]] HRESULT hr) { QASSERT(SUCCEEDED ( hr )); }

// The object's interfaces; IQMFVStabilize2 and IQMFVStabilize3 only if it
// has them.
struct ObjectInterfaces {
    explicit ObjectInterfaces(IQMFVStabilize* pSettings) {
        pSettings->QueryInterface(IID_IQMFVStabilize2, reinterpret_cast<void**>(spSettings2.GetAddressOf()));
        pSettings->QueryInterface(IID_IQMFVStabilize3, reinterpret_cast<void**>(spSettings3.GetAddressOf()));
        interfaces = {pSettings, spSettings2.Get(), spSettings3.Get()};
    }
    Microsoft::WRL::ComPtr<IQMFVStabilize2> spSettings2;
    Microsoft::WRL::ComPtr<IQMFVStabilize3> spSettings3;
    SettingsInterfaces interfaces;
};

// The value a getter gave, as the record holds it; false when the field is
// to keep its value.
bool RecordValue(const SettingDescriptor& setting, UINT32 got, UINT32* pValue) {
    switch (setting.kind) {
        case SettingKind::kFlag:
            *pValue = got != 0 ? 1 : 0;
            return true;
        case SettingKind::kColor: {
            COLORREF color = 0;
            if (FAILED(OleTranslateColor(got, nullptr, &color))) return false;
            *pValue = color;
            return true;
        }
        case SettingKind::kValue:
            break;
    }
    *pValue = got;
    return true;
}

// What the setter is given for a field: flags as VARIANT_TRUE or VARIANT_FALSE.
UINT32 PutValue(const SettingDescriptor& setting, UINT32 field) {
    if (setting.kind != SettingKind::kFlag) return field;
    return static_cast<UINT32>(static_cast<LONG>(field ? VARIANT_TRUE : VARIANT_FALSE));
}

}  // namespace

void VStabilizeSettings::SetDefaults() {
    for (const SettingDescriptor& setting : AllSettings())
        if (setting.store) setting.store(*this, setting.defaultValue);
}

vstab::EngineSettings VStabilizeSettings::ToEngineSettings(int width, int height) const {
    vstab::EngineSettings engine = vstab::EngineSettings::ForFrame(width, height);
    engine.SetRegionOfInterest(bROIEnabled, rcRoi);
    engine.SetCropMargins(bCropEnabled, nLRCropMargin, nTBCropMargin);
    // The classic estimator has no scale: it runs similarity as rotation,
    // the nearest model it has.
    const bool similarity =
        MotionModel() == qmvstab_MOTIONMODEL_SIMILARITY && nMode == qmvstab_STABILIZATIONMODE_PRECISE;
    engine.motionModel = similarity ? vstab::EngineSettings::kSimilarity : nCoefficients;
    engine.quality = nQuality;
    engine.window = nSmoothingLevel;
    std::memcpy(engine.fillColor, fillColor, sizeof(engine.fillColor));
    engine.interpolation = nInterpolation;
    engine.clipping = nClippingOption;
    engine.mode = nMode;
    engine.autoZoom = bAutoZoom != 0;
    // A value from saved data outside the setter's range configures as its
    // nearest end, as margins out of range do.
    engine.maxZoomPercent =
        std::clamp<int>(nMaxZoom, vstab::EngineSettings::kMinZoomPercent, vstab::EngineSettings::kMaxZoomPercent);
    engine.latency = std::clamp<int>(nLatency, vstab::EngineSettings::kHalfWindow, vstab::EngineSettings::kMaxLatency);
    // The precise mode's alone: the classic mode runs as it always did.
    engine.rollingShutter = nMode == qmvstab_STABILIZATIONMODE_PRECISE
                                ? std::clamp<int>(nRollingShutter, vstab::EngineSettings::kReadoutAuto,
                                                  vstab::EngineSettings::kMaxReadoutPercent)
                                : 0;
    // The engine limits the count to its own maximum and the usable cores.
    engine.threads = std::clamp<int>(nThreads, 0, 64);
    return engine;
}

INT32 VStabilizeSettings::MotionModelOf(INT32 coefficients, INT32 model) {
    if (coefficients != qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA) return qmvstab_MOTIONMODEL_TRANSLATION;
    return model == qmvstab_MOTIONMODEL_SIMILARITY ? qmvstab_MOTIONMODEL_SIMILARITY : qmvstab_MOTIONMODEL_ROTATION;
}

COLORREF VStabilizeSettings::FillColorRef() const {
    return static_cast<COLORREF>(fillColor[0]) << 16 | static_cast<COLORREF>(fillColor[1]) << 8 | fillColor[2];
}

void VStabilizeSettings::SetFillColorRef(COLORREF color) {
    fillColor[0] = static_cast<BYTE>((color >> 16) & 0xFF);
    fillColor[1] = static_cast<BYTE>((color >> 8) & 0xFF);
    fillColor[2] = static_cast<BYTE>(color & 0xFF);
}

void VStabilizeSettings::ReadFrom(IQMFVStabilize* pSettings) {
    if (!pSettings) return;
    const ObjectInterfaces object(pSettings);
    const SettingsInterfaces& interfaces = object.interfaces;
    for (const SettingDescriptor* pSetting : SettingsInDispatchOrder()) {
        if (!pSetting->store || !interfaces.Has(pSetting->itf)) continue;
        UINT32 got = 0;
        const HRESULT hr = pSetting->get(interfaces, &got);
        QASSERT(SUCCEEDED ( hr ));
        UINT32 value = 0;
        if (SUCCEEDED(hr) && RecordValue(*pSetting, got, &value)) pSetting->store(*this, value);
    }
}

HRESULT VStabilizeSettings::WriteTo(IQMFVStabilize* pSettings) const {
    if (!pSettings) {
        QASSERT_REPORT("FALSE");
        return E_POINTER;
    }
    // AutoReconnect off: a frame processed meanwhile never sees half a batch.
    ReportIfFailed(pSettings->put_AutoReconnect(VARIANT_FALSE));
    const ObjectInterfaces object(pSettings);
    const SettingsInterfaces& interfaces = object.interfaces;
    for (const SettingDescriptor* pSetting : SettingsInDispatchOrder()) {
        if (!pSetting->load || !interfaces.Has(pSetting->itf)) continue;
        ReportIfFailed(pSetting->put(interfaces, PutValue(*pSetting, pSetting->load(*this))));
    }
    return pSettings->put_AutoReconnect(VARIANT_TRUE);
}
