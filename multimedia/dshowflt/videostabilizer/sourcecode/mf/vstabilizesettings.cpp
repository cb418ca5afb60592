#include "vstabilizesettings.h"

#include "debugassert.h"
#include "qmfvstabilize.h"
#include "settingstable.h"

#include <olectl.h>

namespace {

void ReportIfFailed([[maybe_unused]] HRESULT hr) { QASSERT(SUCCEEDED ( hr )); }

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
    const SettingsInterfaces interfaces{pSettings};
    for (const SettingDescriptor* pSetting : SettingsInDispatchOrder()) {
        if (!pSetting->store) continue;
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
    const SettingsInterfaces interfaces{pSettings};
    for (const SettingDescriptor* pSetting : SettingsInDispatchOrder()) {
        if (!pSetting->load) continue;
        ReportIfFailed(pSetting->put(interfaces, PutValue(*pSetting, pSetting->load(*this))));
    }
    return pSettings->put_AutoReconnect(VARIANT_TRUE);
}
