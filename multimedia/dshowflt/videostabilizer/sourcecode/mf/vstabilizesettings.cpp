#include "vstabilizesettings.h"

#include "../../../common/debugassert.h"
#include "qmfvstabilize.h"

#include <olectl.h>

namespace {

// Reads one property through `get` into `field`; the field keeps its value
// when the getter fails.
template <typename Field, typename Value, typename Getter>
void ReadProperty(IQMFVStabilize* pSettings, Getter get, Field& field) {
    Value value{};
    const HRESULT hr = (pSettings->*get)(&value);
    QASSERT(SUCCEEDED ( hr ));
    if (SUCCEEDED(hr)) field = static_cast<Field>(value);
}

void ReadFlag(IQMFVStabilize* pSettings, HRESULT (STDMETHODCALLTYPE IQMFVStabilize::*get)(VARIANT_BOOL*),
              BYTE& field) {
    VARIANT_BOOL value = VARIANT_FALSE;
    const HRESULT hr = (pSettings->*get)(&value);
    QASSERT(SUCCEEDED ( hr ));
    if (SUCCEEDED(hr)) field = value != VARIANT_FALSE ? 1 : 0;
}

VARIANT_BOOL ToVariantBool(BYTE flag) { return flag ? VARIANT_TRUE : VARIANT_FALSE; }

void ReportIfFailed([[maybe_unused]] HRESULT hr) { QASSERT(SUCCEEDED ( hr )); }

}  // namespace

void VStabilizeSettings::SetDefaults() {
    bEnabled = 1;
    rcRoi = RECT{0, 0, 10000, 10000};
    bROIEnabled = 0;
    nCoefficients = qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y;
    nQuality = qmvstab_GLOBALESTIMATIONQUALITY_3;
    nSmoothingLevel = qmvstab_PATHSMOOTHINGLEVEL_6;
    SetFillColorRef(RGB(0, 0, 0));
    nLRCropMargin = 0;
    nTBCropMargin = 0;
    bCropEnabled = 0;
    nInterpolation = qmvstab_INTERPOLATIONTYPE_BILINEAR;
    nClippingOption = qmvstab_CLIPPINGOPTIONS_OUTLINE;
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
    ReadFlag(pSettings, &IQMFVStabilize::get_Enabled, bEnabled);
    ReadFlag(pSettings, &IQMFVStabilize::get_ROIEnabled, bROIEnabled);
    ReadProperty<LONG, long>(pSettings, &IQMFVStabilize::get_ROITop, rcRoi.top);
    ReadProperty<LONG, long>(pSettings, &IQMFVStabilize::get_ROILeft, rcRoi.left);
    ReadProperty<LONG, long>(pSettings, &IQMFVStabilize::get_ROIBottom, rcRoi.bottom);
    ReadProperty<LONG, long>(pSettings, &IQMFVStabilize::get_ROIRight, rcRoi.right);
    ReadProperty<INT32, qmvstab_GlobalEstimationCoefficients>(
        pSettings, &IQMFVStabilize::get_GlobalEstimationCoefficients, nCoefficients);
    ReadProperty<INT32, qmvstab_GlobalEstimationQuality>(pSettings, &IQMFVStabilize::get_GlobalEstimationQuality,
                                                         nQuality);
    ReadProperty<INT32, qmvstab_PathSmoothingLevel>(pSettings, &IQMFVStabilize::get_PathSmoothingLevel,
                                                    nSmoothingLevel);

    OLE_COLOR color = 0;
    const HRESULT hr = pSettings->get_BkFillColor(&color);
    QASSERT(SUCCEEDED ( hr ));
    COLORREF colorRef = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(OleTranslateColor(color, nullptr, &colorRef))) SetFillColorRef(colorRef);

    ReadFlag(pSettings, &IQMFVStabilize::get_CropEnabled, bCropEnabled);
    ReadProperty<INT32, long>(pSettings, &IQMFVStabilize::get_LeftRightCropMargin, nLRCropMargin);
    ReadProperty<INT32, long>(pSettings, &IQMFVStabilize::get_TopBottomCropMargin, nTBCropMargin);
    ReadProperty<INT32, qmvstab_InterpolationType>(pSettings, &IQMFVStabilize::get_InterpolationType,
                                                   nInterpolation);
    ReadProperty<INT32, qmvstab_enumClippingOption>(pSettings, &IQMFVStabilize::get_ClippingOption,
                                                    nClippingOption);
}

HRESULT VStabilizeSettings::WriteTo(IQMFVStabilize* pSettings) const {
    if (!pSettings) {
        QASSERT_REPORT("FALSE");
        return E_POINTER;
    }
    // AutoReconnect off: a frame processed meanwhile never sees half a batch.
    ReportIfFailed(pSettings->put_AutoReconnect(VARIANT_FALSE));
    ReportIfFailed(pSettings->put_Enabled(ToVariantBool(bEnabled)));
    ReportIfFailed(pSettings->put_ROIEnabled(ToVariantBool(bROIEnabled)));
    ReportIfFailed(pSettings->put_ROITop(rcRoi.top));
    ReportIfFailed(pSettings->put_ROILeft(rcRoi.left));
    ReportIfFailed(pSettings->put_ROIBottom(rcRoi.bottom));
    ReportIfFailed(pSettings->put_ROIRight(rcRoi.right));
    ReportIfFailed(pSettings->put_GlobalEstimationCoefficients(
        static_cast<qmvstab_GlobalEstimationCoefficients>(nCoefficients)));
    ReportIfFailed(pSettings->put_GlobalEstimationQuality(static_cast<qmvstab_GlobalEstimationQuality>(nQuality)));
    ReportIfFailed(pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(nSmoothingLevel)));
    ReportIfFailed(pSettings->put_BkFillColor(FillColorRef()));
    ReportIfFailed(pSettings->put_CropEnabled(ToVariantBool(bCropEnabled)));
    ReportIfFailed(pSettings->put_LeftRightCropMargin(nLRCropMargin));
    ReportIfFailed(pSettings->put_TopBottomCropMargin(nTBCropMargin));
    ReportIfFailed(pSettings->put_InterpolationType(static_cast<qmvstab_InterpolationType>(nInterpolation)));
    ReportIfFailed(pSettings->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(nClippingOption)));
    return pSettings->put_AutoReconnect(VARIANT_TRUE);
}
