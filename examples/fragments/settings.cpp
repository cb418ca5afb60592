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
