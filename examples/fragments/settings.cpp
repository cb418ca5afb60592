#include "fragments.h"

#include "qmfvstabilize.h"

#include <olectl.h>

// The settings live on the transform's settings object, which answers
// IQMFVStabilize (and IDispatch) to a QueryInterface of the transform.
HRESULT ConfigureStabilizer(IMFTransform* pStabilizer) {
    ComPtr<IQMFVStabilize> pSettings;
    HRESULT hr = pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings));
    if (FAILED(hr)) return hr;
    pSettings->put_GlobalEstimationCoefficients(qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA);
    pSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_5);  // 24 frames: 12 frames of delay
    pSettings->put_CropEnabled(VARIANT_TRUE);
    pSettings->put_LeftRightCropMargin(16);
    pSettings->put_TopBottomCropMargin(12);
    pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH);
    hr = pSettings->put_BkFillColor(RGB(0, 0, 0));  // the one setter that can fail: E_INVALIDARG
    if (FAILED(hr)) return hr;
    return pSettings->SaveAttributes();  // new transforms of this user start with these
}

// The settings added in version 1.1 are on IQMFVStabilize2, which derives
// from IQMFVStabilize; the same settings object answers both.
HRESULT UsePreciseMode(IMFTransform* pStabilizer) {
    ComPtr<IQMFVStabilize2> pSettings2;
    HRESULT hr = pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings2));
    if (FAILED(hr)) return hr;  // E_NOINTERFACE: a DLL older than version 1.1
    hr = pSettings2->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE);
    if (SUCCEEDED(hr)) hr = pSettings2->put_AutoZoom(VARIANT_TRUE);
    if (SUCCEEDED(hr)) hr = pSettings2->put_MaxZoom(110);  // E_INVALIDARG outside 100..200
    return hr;
}

// The settings added in version 1.2 are on IQMFVStabilize3, which derives
// from IQMFVStabilize2. MotionModel and GlobalEstimationCoefficients are one
// setting: the older property reads similarity as rotation (1).
HRESULT UseSimilarityModel(IMFTransform* pStabilizer) {
    ComPtr<IQMFVStabilize3> pSettings3;
    HRESULT hr = pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings3));
    if (FAILED(hr)) return hr;  // E_NOINTERFACE: a DLL older than version 1.2
    // The scale is measured in the precise mode; the classic mode measures
    // similarity as rotation.
    hr = pSettings3->put_StabilizationMode(qmvstab_STABILIZATIONMODE_PRECISE);
    if (SUCCEEDED(hr)) hr = pSettings3->put_MotionModel(qmvstab_MOTIONMODEL_SIMILARITY);
    // -1 measures the rolling shutter's readout, 1..100 gives it in percent of
    // a frame, 0 (the default) takes a global shutter; E_INVALIDARG otherwise.
    if (SUCCEEDED(hr)) hr = pSettings3->put_RollingShutter(-1);
    return hr;
}

// The stabilizer page and the about page, in the platform's property frame
// (modal; Apply writes the page's settings to the transform and saves them).
HRESULT ShowStabilizerPages(HWND hwndOwner, IMFTransform* pStabilizer) {
    ComPtr<ISpecifyPropertyPages> pSpecify;
    HRESULT hr = pStabilizer->QueryInterface(IID_PPV_ARGS(&pSpecify));
    if (FAILED(hr)) return hr;
    CAUUID pages = {};
    hr = pSpecify->GetPages(&pages);
    if (FAILED(hr)) return hr;
    IUnknown* pObject = pStabilizer;
    hr = OleCreatePropertyFrame(hwndOwner, 0, 0, L"Video Stabilizer", 1, &pObject, pages.cElems, pages.pElems,
                                GetUserDefaultLCID(), 0, nullptr);
    CoTaskMemFree(pages.pElems);
    return hr;
}
