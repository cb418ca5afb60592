#include "qmvstabilizeimpl.h"

#include "debugassert.h"
#include "diagtrace.h"
#include "hresultmacros.h"
#include "makerinfo.h"
#include "platformseam.h"
#include "settingstable.h"
#include "uniqueregkey.h"
#include "vstabilizesettings.h"

#include <enginesettings.h>

#include <mfapi.h>
#include <olectl.h>

#include <wrl/client.h>

#include <cstring>
#include <new>

using platformseam::Platform;

namespace {

constexpr wchar_t kProductSettingsKeyPath[] = QMAKER_TRANSFORMS_KEY L"\\VStabilize";
constexpr wchar_t kSettingsValueName[] = L"Attributes";
constexpr UINT32 kSettingsItemCount = kSettingCount;

std::atomic<const wchar_t*> g_pszSettingsKeyPath{kProductSettingsKeyPath};

void ReportIfFailed([[maybe_unused]] HRESULT hr) { QASSERT(SUCCEEDED ( hr )); }

}  // namespace

CQMVStabilizeImpl::CQMVStabilizeImpl(REFCLSID clsid, QMVStabilizeImplCB* pCallback)
    : CQMVStabilizeImpl(clsid, pCallback, new (std::nothrow) CStabilizeVideoKernel()) {}

CQMVStabilizeImpl::CQMVStabilizeImpl(REFCLSID clsid, QMVStabilizeImplCB* pCallback, CStabilizeVideoKernel* pKernel)
    : m_clsid(clsid), m_pCallback(pCallback), m_pStabilizeVideoKernel(pKernel) {}

CQMVStabilizeImpl::~CQMVStabilizeImpl() {
    if (MyAttributes* pStore = m_pSettingsStore.exchange(nullptr)) {
        // A client might still hold the store; it must not call back into us.
        pStore->SetAttributesCallback(nullptr);
        pStore->Release();
    }
    if (ITypeInfo* pTypeInfo = m_pTypeInfo.exchange(nullptr)) pTypeInfo->Release();
}

void CQMVStabilizeImpl::SetSettingsKeyPath(const wchar_t* pszKeyPath) {
    g_pszSettingsKeyPath = pszKeyPath ? pszKeyPath : kProductSettingsKeyPath;
}

const wchar_t* CQMVStabilizeImpl::SettingsKeyPath() { return g_pszSettingsKeyPath; }

// ---------------------------------------------------------------------------
// IUnknown

HRESULT CQMVStabilizeImpl::QueryOtherInterface(REFIID riid, void** ppv) {
    if (riid != IID_IDispatch && riid != IID_IQMFVStabilize && riid != IID_IQMFVStabilize2)
        return ComObject::QueryOtherInterface(riid, ppv);
    *ppv = static_cast<IQMFVStabilize3*>(this);
    AddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------
// IDispatch

HRESULT CQMVStabilizeImpl::EnsureTypeInfo(LCID lcid) {
    if (m_pTypeInfo) return S_OK;
    Microsoft::WRL::ComPtr<ITypeLib> spTypeLib;
    // Version 1.0 is asked for: the registry gives the highest 1.x it holds,
    // so the library of this module (1.2) or, registered by an older module,
    // 1.1 or 1.0, whose interfaces then serve the older properties by name.
    QMF_RETURN_IF_FAILED(LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 0, lcid, &spTypeLib));
    ITypeInfo* pTypeInfo = nullptr;
    if (FAILED(spTypeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize3, &pTypeInfo)) &&
        FAILED(spTypeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize2, &pTypeInfo)))
        QMF_RETURN_IF_FAILED(spTypeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize, &pTypeInfo));
    // Kept for the object's life; a thread that lost the race drops its copy.
    ITypeInfo* pExpected = nullptr;
    if (!m_pTypeInfo.compare_exchange_strong(pExpected, pTypeInfo)) pTypeInfo->Release();
    return S_OK;
}

STDMETHODIMP CQMVStabilizeImpl::GetTypeInfoCount(UINT* pctinfo) {
    QMF_RETURN_HR_IF_NULL(E_POINTER, pctinfo);
    *pctinfo = 1;
    return S_OK;
}

STDMETHODIMP CQMVStabilizeImpl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
    QMF_RETURN_HR_IF_NULL(E_POINTER, ppTInfo);
    *ppTInfo = nullptr;
    QMF_RETURN_HR_IF(DISP_E_BADINDEX, iTInfo != 0);
    QMF_RETURN_IF_FAILED(EnsureTypeInfo(lcid));
    ITypeInfo* pTypeInfo = m_pTypeInfo;
    pTypeInfo->AddRef();
    *ppTInfo = pTypeInfo;
    return S_OK;
}

STDMETHODIMP CQMVStabilizeImpl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                              DISPID* rgDispId) {
    QMF_RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != IID_NULL);
    QMF_RETURN_HR_IF(E_POINTER, !rgszNames || !rgDispId);
    QMF_RETURN_IF_FAILED(EnsureTypeInfo(lcid));
    return DispGetIDsOfNames(m_pTypeInfo, rgszNames, cNames, rgDispId);
}

STDMETHODIMP CQMVStabilizeImpl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                       DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                       UINT* puArgErr) {
    QMF_RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != IID_NULL);
    QMF_RETURN_HR_IF_NULL(E_POINTER, pDispParams);
    QMF_RETURN_IF_FAILED(EnsureTypeInfo(lcid));
    return DispInvoke(static_cast<IQMFVStabilize3*>(this), m_pTypeInfo, dispIdMember, wFlags, pDispParams,
                      pVarResult, pExcepInfo, puArgErr);
}

// ---------------------------------------------------------------------------
// Property helpers, driven by the settings table

UINT32 CQMVStabilizeImpl::ReadStored(REFGUID key, UINT32 fallback) {
    MyAttributes* pStore = m_pSettingsStore;
    UINT32 value = 0;
    if (!pStore || FAILED(pStore->GetUINT32(key, &value))) return fallback;
    return value;
}

UINT32 CQMVStabilizeImpl::ReadSetting(const SettingDescriptor& setting) {
    if (setting.unlockedGet) return ReadStored(*setting.key, setting.fallback);
    CScopedLock lock(m_csSettings);
    return ReadStored(*setting.key, setting.fallback);
}

HRESULT CQMVStabilizeImpl::WriteSetting(const SettingDescriptor& setting, UINT32 newVal) {
    UINT32 value = newVal;
    if (setting.kind == SettingKind::kColor) {
        // System colours are stored as the RGB value they have at the time of the call.
        COLORREF color = 0;
        QMF_RETURN_IF_FAILED(OleTranslateColor(newVal, nullptr, &color));
        value = color;
    }
    const INT32 signedValue = static_cast<INT32>(value);
    QMF_RETURN_HR_IF(E_INVALIDARG, setting.range == SettingRange::kRejected &&
                                       (signedValue < setting.minimum || signedValue > setting.maximum));

    CScopedLock lock(m_csSettings);
    MyAttributes* pStore = m_pSettingsStore;
    QMF_RETURN_HR_IF_NULL(E_UNEXPECTED, pStore);
    const UINT32 stored = ReadStored(*setting.key, setting.fallback);
    if (setting.kind == SettingKind::kFlag) {
        // Only the truth values are compared: any non-zero value is true.
        value = value != 0 ? 1 : 0;
        if ((stored != 0 ? 1u : 0u) == value) return S_OK;
    } else if (stored == value) {
        return S_OK;
    }
    // No other range check: out-of-range values are dealt with when the
    // engine is configured. The write result is not examined: the store
    // notifies either way.
    pStore->SetUINT32(*setting.key, value);
    return S_OK;
}

template <typename T>
HRESULT CQMVStabilizeImpl::GetSetting(SettingId id, T* pVal) {
    QMF_RETURN_HR_IF_NULL(E_POINTER, pVal);
    const SettingDescriptor& setting = Setting(id);
    const UINT32 stored = ReadSetting(setting);
    if (setting.kind == SettingKind::kFlag)
        *pVal = static_cast<T>(stored != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    else
        *pVal = static_cast<T>(stored);
    return S_OK;
}

template <typename T>
HRESULT CQMVStabilizeImpl::PutSetting(SettingId id, T newVal) {
    return WriteSetting(Setting(id), static_cast<UINT32>(static_cast<LONG>(newVal)));
}

// ---------------------------------------------------------------------------
// IQMFVStabilize properties

STDMETHODIMP CQMVStabilizeImpl::get_Enabled(VARIANT_BOOL* pVal) { return GetSetting(kSettingEnabled, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_Enabled(VARIANT_BOOL newVal) { return PutSetting(kSettingEnabled, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_AutoReconnect(VARIANT_BOOL* pVal) {
    return GetSetting(kSettingAutoReconnect, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_AutoReconnect(VARIANT_BOOL newVal) {
    return PutSetting(kSettingAutoReconnect, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_ROIEnabled(VARIANT_BOOL* pVal) { return GetSetting(kSettingROIEnabled, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_ROIEnabled(VARIANT_BOOL newVal) { return PutSetting(kSettingROIEnabled, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_ROITop(long* pVal) { return GetSetting(kSettingROITop, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_ROITop(long newVal) { return PutSetting(kSettingROITop, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_ROILeft(long* pVal) { return GetSetting(kSettingROILeft, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_ROILeft(long newVal) { return PutSetting(kSettingROILeft, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_ROIBottom(long* pVal) { return GetSetting(kSettingROIBottom, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_ROIBottom(long newVal) { return PutSetting(kSettingROIBottom, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_ROIRight(long* pVal) { return GetSetting(kSettingROIRight, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_ROIRight(long newVal) { return PutSetting(kSettingROIRight, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_GlobalEstimationCoefficients(qmvstab_GlobalEstimationCoefficients* pVal) {
    return GetSetting(kSettingEstimationCoefficients, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_GlobalEstimationCoefficients(qmvstab_GlobalEstimationCoefficients newVal) {
    const UINT32 coefficients = static_cast<UINT32>(static_cast<LONG>(newVal));
    CScopedLock lock(m_csSettings);
    QMF_RETURN_HR_IF_NULL(E_UNEXPECTED, m_pSettingsStore.load());
    const SettingDescriptor& setting = Setting(kSettingEstimationCoefficients);
    if (ReadStored(*setting.key, setting.fallback) == coefficients) return S_OK;
    // Any value is stored, as before; the model follows it, so that
    // similarity does not come back with the next rotation.
    return WriteMotionKeys(coefficients, VStabilizeSettings::MotionModelOf(static_cast<INT32>(coefficients),
                                                                           qmvstab_MOTIONMODEL_TRANSLATION));
}

STDMETHODIMP CQMVStabilizeImpl::get_GlobalEstimationQuality(qmvstab_GlobalEstimationQuality* pVal) {
    return GetSetting(kSettingEstimationQuality, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_GlobalEstimationQuality(qmvstab_GlobalEstimationQuality newVal) {
    return PutSetting(kSettingEstimationQuality, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_PathSmoothingLevel(qmvstab_PathSmoothingLevel* pVal) {
    return GetSetting(kSettingSmoothingLevel, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_PathSmoothingLevel(qmvstab_PathSmoothingLevel newVal) {
    return PutSetting(kSettingSmoothingLevel, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_BkFillColor(OLE_COLOR* pVal) { return GetSetting(kSettingFillColor, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_BkFillColor(OLE_COLOR newVal) { return PutSetting(kSettingFillColor, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_CropEnabled(VARIANT_BOOL* pVal) { return GetSetting(kSettingCropEnabled, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_CropEnabled(VARIANT_BOOL newVal) { return PutSetting(kSettingCropEnabled, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_LeftRightCropMargin(long* pVal) { return GetSetting(kSettingLRCropMargin, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_LeftRightCropMargin(long newVal) {
    return PutSetting(kSettingLRCropMargin, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_TopBottomCropMargin(long* pVal) { return GetSetting(kSettingTBCropMargin, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_TopBottomCropMargin(long newVal) {
    return PutSetting(kSettingTBCropMargin, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_InterpolationType(qmvstab_InterpolationType* pVal) {
    return GetSetting(kSettingInterpolation, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_InterpolationType(qmvstab_InterpolationType newVal) {
    return PutSetting(kSettingInterpolation, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_ClippingOption(qmvstab_enumClippingOption* pVal) {
    return GetSetting(kSettingClippingOption, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_ClippingOption(qmvstab_enumClippingOption newVal) {
    return PutSetting(kSettingClippingOption, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_StabilizationMode(qmvstab_enumStabilizationMode* pVal) {
    return GetSetting(kSettingStabilizationMode, pVal);
}
STDMETHODIMP CQMVStabilizeImpl::put_StabilizationMode(qmvstab_enumStabilizationMode newVal) {
    return PutSetting(kSettingStabilizationMode, newVal);
}

STDMETHODIMP CQMVStabilizeImpl::get_AutoZoom(VARIANT_BOOL* pVal) { return GetSetting(kSettingAutoZoom, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_AutoZoom(VARIANT_BOOL newVal) { return PutSetting(kSettingAutoZoom, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_MaxZoom(long* pVal) { return GetSetting(kSettingMaxZoom, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_MaxZoom(long newVal) { return PutSetting(kSettingMaxZoom, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_Threads(long* pVal) { return GetSetting(kSettingThreads, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_Threads(long newVal) { return PutSetting(kSettingThreads, newVal); }
STDMETHODIMP CQMVStabilizeImpl::get_Latency(long* pVal) { return GetSetting(kSettingLatency, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_Latency(long newVal) { return PutSetting(kSettingLatency, newVal); }

STDMETHODIMP CQMVStabilizeImpl::get_MotionModel(qmvstab_enumMotionModel* pVal) {
    QMF_RETURN_HR_IF_NULL(E_POINTER, pVal);
    CScopedLock lock(m_csSettings);
    *pVal = static_cast<qmvstab_enumMotionModel>(StoredMotionModel());
    return S_OK;
}
STDMETHODIMP CQMVStabilizeImpl::put_MotionModel(qmvstab_enumMotionModel newVal) {
    const SettingDescriptor& setting = Setting(kSettingMotionModel);
    const INT32 model = static_cast<INT32>(newVal);
    QMF_RETURN_HR_IF(E_INVALIDARG, model < setting.minimum || model > setting.maximum);
    CScopedLock lock(m_csSettings);
    QMF_RETURN_HR_IF_NULL(E_UNEXPECTED, m_pSettingsStore.load());
    if (StoredMotionModel() == model) return S_OK;
    const UINT32 coefficients = model == qmvstab_MOTIONMODEL_TRANSLATION
                                    ? qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y
                                    : qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA;
    return WriteMotionKeys(coefficients, model);
}

STDMETHODIMP CQMVStabilizeImpl::get_RollingShutter(long* pVal) { return GetSetting(kSettingRollingShutter, pVal); }
STDMETHODIMP CQMVStabilizeImpl::put_RollingShutter(long newVal) { return PutSetting(kSettingRollingShutter, newVal); }

// ---------------------------------------------------------------------------
// The motion model's two keys

INT32 CQMVStabilizeImpl::StoredMotionModel() {
    const SettingDescriptor& coefficients = Setting(kSettingEstimationCoefficients);
    const SettingDescriptor& model = Setting(kSettingMotionModel);
    return VStabilizeSettings::MotionModelOf(static_cast<INT32>(ReadStored(*coefficients.key, coefficients.fallback)),
                                             static_cast<INT32>(ReadStored(*model.key, model.fallback)));
}

HRESULT CQMVStabilizeImpl::WriteMotionKeys(UINT32 coefficients, INT32 model) {
    MyAttributes* pStore = m_pSettingsStore;
    pStore->LockStore();
    // The write results are not examined, as for every setter: the store
    // notifies either way.
    pStore->SetUINT32(*Setting(kSettingEstimationCoefficients).key, coefficients);
    pStore->SetUINT32(*Setting(kSettingMotionModel).key, static_cast<UINT32>(model));
    pStore->UnlockStore();
    return S_OK;
}

HRESULT CQMVStabilizeImpl::AlignMotionModel(MyAttributes* pStore) {
    const SettingDescriptor& model = Setting(kSettingMotionModel);
    CScopedLock lock(m_csSettings);
    UINT32 stored = 0;
    if (FAILED(pStore->GetUINT32(*model.key, &stored)) || stored != qmvstab_MOTIONMODEL_SIMILARITY) return S_OK;
    const INT32 aligned = StoredMotionModel();
    if (aligned == qmvstab_MOTIONMODEL_SIMILARITY) return S_OK;
    return pStore->SetUINT32(*model.key, static_cast<UINT32>(aligned));
}

// ---------------------------------------------------------------------------
// Defaults and the store

template <typename Filter>
HRESULT CQMVStabilizeImpl::WriteDefaultsWhere(MyAttributes* pStore, Filter filter) {
    // One locked group: the unlock gives a single notice for all the writes.
    pStore->LockStore();
    HRESULT hr = S_OK;
    for (const SettingDescriptor& setting : AllSettings()) {
        if (!filter(setting)) continue;
        hr = pStore->SetUINT32(*setting.key, setting.defaultValue);
        if (FAILED(hr)) break;
    }
    pStore->UnlockStore();
    return hr;
}

HRESULT CQMVStabilizeImpl::WriteDefaults(MyAttributes* pStore) {
    return WriteDefaultsWhere(pStore, [](const SettingDescriptor&) { return true; });
}

HRESULT CQMVStabilizeImpl::WriteDefaults(MyAttributes* pStore, SettingInterface itf) {
    return WriteDefaultsWhere(pStore, [itf](const SettingDescriptor& setting) { return setting.itf == itf; });
}

HRESULT CQMVStabilizeImpl::WriteMissingDefaults(MyAttributes* pStore, SettingInterface itf) {
    // Without a write the group raises no notice: the store's changed flag
    // was lowered by the notice of the last write.
    return WriteDefaultsWhere(pStore, [pStore, itf](const SettingDescriptor& setting) {
        UINT32 value = 0;
        return setting.itf == itf && FAILED(pStore->GetUINT32(*setting.key, &value));
    });
}

STDMETHODIMP CQMVStabilizeImpl::ResetToDefaults() {
    MyAttributes* pStore = m_pSettingsStore;
    QMF_RETURN_HR_IF_NULL(E_UNEXPECTED, pStore);
    return WriteDefaults(pStore);
}

HRESULT CQMVStabilizeImpl::EnsureSettingsStore() {
    if (m_pSettingsStore) return S_OK;
    MyAttributes* pStore = nullptr;
    QMF_RETURN_IF_FAILED(CreateMyAttributes(&pStore, kSettingsItemCount));
    pStore->SetAttributesCallback(this);
    MyAttributes* pExpected = nullptr;
    if (!m_pSettingsStore.compare_exchange_strong(pExpected, pStore)) {
        // Another thread's LoadAttributes published its store first.
        pStore->SetAttributesCallback(nullptr);
        pStore->Release();
        return S_OK;
    }
    return ResetToDefaults();
}

// ---------------------------------------------------------------------------
// Registry persistence

HRESULT CQMVStabilizeImpl::LoadFromRegistry() {
    CUniqueRegKey key;
    if (Platform().RegOpenKeyEx(HKEY_CURRENT_USER, SettingsKeyPath(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return S_OK;

    DWORD dwType = 0;
    DWORD cbData = 0;
    if (Platform().RegQueryValueEx(key.Get(), kSettingsValueName, nullptr, &dwType, nullptr, &cbData) !=
            ERROR_SUCCESS ||
        dwType != REG_BINARY) {
        return S_OK;
    }
    std::unique_ptr<BYTE[]> pData(new (std::nothrow) BYTE[cbData ? cbData : 1]);
    QMF_RETURN_HR_IF_NULL(E_OUTOFMEMORY, pData);
    if (Platform().RegQueryValueEx(key.Get(), kSettingsValueName, nullptr, &dwType, pData.get(), &cbData) !=
        ERROR_SUCCESS) {
        return S_OK;
    }

    // Data saved before IQMFVStabilize2 or 3 existed lacks their settings,
    // which then take their defaults whatever this object held: written
    // before the saved data for a platform that loads it over the store, and
    // again where missing afterwards for one that empties the store first.
    MyAttributes* pStore = m_pSettingsStore;
    WriteDefaults(pStore, SettingInterface::kIQMFVStabilize2);
    WriteDefaults(pStore, SettingInterface::kIQMFVStabilize3);
    // Through the wrapper, so that the platform's writes notify.
    const HRESULT hr = MFInitAttributesFromBlob(pStore, pData.get(), cbData);
    if (FAILED(hr)) {
        // Damaged data costs only the saved settings.
        ResetToDefaults();
        return hr;
    }
    WriteMissingDefaults(pStore, SettingInterface::kIQMFVStabilize2);
    WriteMissingDefaults(pStore, SettingInterface::kIQMFVStabilize3);
    QMF_RETURN_IF_FAILED(ReplaceValuesOutOfRange(pStore));
    return AlignMotionModel(pStore);
}

// Saved data may come from a later version, whose settings allow values this
// one does not know (a new stabilization mode): a value the setter would
// refuse takes the setting's default, so that no saved value leaves the
// engine unable to run.
HRESULT CQMVStabilizeImpl::ReplaceValuesOutOfRange(MyAttributes* pStore) {
    return WriteDefaultsWhere(pStore, [pStore](const SettingDescriptor& setting) {
        UINT32 value = 0;
        if (setting.range != SettingRange::kRejected || FAILED(pStore->GetUINT32(*setting.key, &value))) return false;
        const INT32 signedValue = static_cast<INT32>(value);
        return signedValue < setting.minimum || signedValue > setting.maximum;
    });
}

STDMETHODIMP CQMVStabilizeImpl::LoadAttributes() {
    QMF_RETURN_IF_FAILED(EnsureSettingsStore());
    return LoadFromRegistry();
}

STDMETHODIMP CQMVStabilizeImpl::SaveAttributes() {
    MyAttributes* pStore = m_pSettingsStore;
    QMF_RETURN_HR_IF_NULL(E_UNEXPECTED, pStore);

    CUniqueRegKey key;
    const LONG lCreate = Platform().RegCreateKeyEx(HKEY_CURRENT_USER, SettingsKeyPath(), 0, nullptr,
                                                   REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.Put(),
                                                   nullptr);
    QMF_RETURN_HR_IF(HRESULT_FROM_WIN32(lCreate), lCreate != ERROR_SUCCESS);

    UINT32 cbBlob = 0;
    QMF_RETURN_IF_FAILED(MFGetAttributesAsBlobSize(pStore, &cbBlob));
    std::unique_ptr<BYTE[]> pBlob(new (std::nothrow) BYTE[cbBlob ? cbBlob : 1]);
    QMF_RETURN_HR_IF_NULL(E_OUTOFMEMORY, pBlob);
    QMF_RETURN_IF_FAILED(MFGetAttributesAsBlob(pStore, pBlob.get(), cbBlob));

    const LONG lSet = Platform().RegSetValueEx(key.Get(), kSettingsValueName, 0, REG_BINARY, pBlob.get(), cbBlob);
    QMF_RETURN_HR_IF(HRESULT_FROM_WIN32(lSet), lSet != ERROR_SUCCESS);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Change notices

HRESULT CQMVStabilizeImpl::AttributesChanged() {
    qdebug::DiagTrace(L"\nCQMVStabilizeImpl::AttributesChanged");
    MyAttributes* pStore = m_pSettingsStore;
    if (pStore) {
        pStore->LockStore();
        pStore->ClearChanged();
        // m_bChanged is clear now, so this unlock gives no further notice.
        pStore->UnlockStore();
    }
    SetSettingsChanged();
    // Every change: leaving crop mode (or the stabilizer switched off) makes
    // the output the input's size again, and the transform compares sizes.
    FireSettingsChanged();
    return S_OK;
}

void CQMVStabilizeImpl::SetSettingsChanged() {
    CScopedLock lock(m_csFlags);
    m_bSettingsChanged = true;
}

void CQMVStabilizeImpl::ClearSettingsChanged() {
    CScopedLock lock(m_csFlags);
    m_bSettingsChanged = false;
}

void CQMVStabilizeImpl::FireSettingsChanged() {
    QMVStabilizeImplCB* pCallback = nullptr;
    {
        CScopedLock lock(m_csFlags);
        pCallback = m_pCallback;
        if (!pCallback) return;
        ++m_nCallbacksInFlight;
    }
    // Called without m_csFlags: the transform reads settings, which takes m_csSettings.
    pCallback->OnSettingsChanged();
    CScopedLock lock(m_csFlags);
    if (--m_nCallbacksInFlight == 0) WakeAllConditionVariable(&m_cvCallbacksDone);
}

void CQMVStabilizeImpl::DetachCallback() {
    {
        CScopedLock lock(m_csFlags);
        m_pCallback = nullptr;
        while (m_nCallbacksInFlight > 0) SleepConditionVariableCS(&m_cvCallbacksDone, m_csFlags.Native(), INFINITE);
    }
    // Without its transform the engine gets no more frames: its buffers and
    // its share of the worker threads go now, not with a settings object
    // that a client may hold for long.
    ResetKernel();
}

// ---------------------------------------------------------------------------
// Engine binding

bool CQMVStabilizeImpl::StabilizeFrame(BYTE* pFrame, int width, int height, bool* pNoOutput, bool* pRestarted) {
    if (!pNoOutput) {
        QASSERT(pNoOutput);
        return false;
    }
    // One test decides both the configuration and what the caller is told,
    // so a settings change landing in between cannot separate them.
    const bool restart = !IsKernelCurrent();
    if (restart) ConfigureKernel(width, height);
    if (pRestarted) *pRestarted = restart;

    CScopedLock lock(m_csKernel);
    CStabilizeVideoKernel* pKernel = m_pStabilizeVideoKernel.get();
    if (!pKernel || !pKernel->IsInitialized()) {
        QASSERT_REPORT("m_pStabilizeVideoKernel->IsInitialized ( )");
        *pNoOutput = true;
        return false;
    }
    const bool fRet = pKernel->ProcessFrame(pFrame, pNoOutput);
    QASSERT(fRet);
    return fRet;
}

CQMVStabilizeImpl::FrameStep CQMVStabilizeImpl::StepFrame(BYTE* pFrame, int width, int height, bool* pNoOutput,
                                                          bool* pRestarted) {
    // An engine in pass-through leaves the flag as it is: the frame is its output.
    *pNoOutput = false;
    *pRestarted = false;
    // One test decides the restart, as in StabilizeFrame; the frames held
    // come out first, so a restart drops none of them.
    const bool restart = !IsKernelCurrent();
    bool noneHeld = true;
    if (restart) DrainFrame(pFrame, &noneHeld);
    if (!noneHeld) return FrameStep::kHeldFrameOut;
    if (restart) ConfigureKernel(width, height);
    *pRestarted = restart;

    CScopedLock lock(m_csKernel);
    CStabilizeVideoKernel* pKernel = m_pStabilizeVideoKernel.get();
    if (!pKernel || !pKernel->IsInitialized()) {
        QASSERT_REPORT("m_pStabilizeVideoKernel->IsInitialized ( )");
        return FrameStep::kNotConfigured;
    }
    [[maybe_unused]] const bool fRet = pKernel->ProcessFrame(pFrame, pNoOutput);
    QASSERT(fRet);
    return FrameStep::kTaken;
}

bool CQMVStabilizeImpl::DrainFrame(BYTE* pFrame, bool* pNoOutput) {
    if (!pNoOutput) {
        QASSERT(pNoOutput);
        return false;
    }
    // Pass-through leaves the flag alone: it has nothing to drain.
    *pNoOutput = true;
    CScopedLock lock(m_csKernel);
    CStabilizeVideoKernel* pKernel = m_pStabilizeVideoKernel.get();
    if (!pKernel || !pKernel->IsInitialized()) return false;
    return pKernel->DrainFrame(pFrame, pNoOutput);
}

void CQMVStabilizeImpl::GetKernelOutputSize(SIZE& size) {
    CScopedLock lock(m_csKernel);
    const CStabilizeVideoKernel* pKernel = m_pStabilizeVideoKernel.get();
    if (!pKernel || !pKernel->IsInitialized()) return;
    size = SIZE{pKernel->OutputWidth(), pKernel->OutputHeight()};
}

bool CQMVStabilizeImpl::IsKernelCurrent() {
    {
        CScopedLock lock(m_csKernel);
        if (!m_pStabilizeVideoKernel || !m_pStabilizeVideoKernel->IsInitialized()) return false;
    }
    return !IsReconfigurePending();
}

bool CQMVStabilizeImpl::IsReconfigurePending() {
    CScopedLock lock(m_csFlags);
    // A failed read of AutoReconnect counts as true.
    return m_bSettingsChanged && ReadStored(VSTAB_AUTO_RECONNECT, 1) != 0;
}

bool CQMVStabilizeImpl::IsReconnectPending() {
    CScopedLock lock(m_csFlags);
    return m_bReconnectPending;
}

void CQMVStabilizeImpl::ClearReconnectPending() {
    CScopedLock lock(m_csFlags);
    m_bReconnectPending = false;
}

namespace {

// A crop of a subsampled format starts on a whole chroma sample: its
// margins are rounded down to even there, in the engine's configuration and
// the output type alike.
void EvenCropMargins(vstab::PixelFormat format, int& marginX, int& marginY) {
    if (vstab::FrameLayout::ChromaShiftX(format)) marginX &= ~1;
    if (vstab::FrameLayout::ChromaShiftY(format)) marginY &= ~1;
}

}  // namespace

bool CQMVStabilizeImpl::ConfigureKernel(int width, int height) {
    // Lowered before the snapshot is read, not after the engine is
    // configured: a change that lands while the snapshot is being read raises
    // the flag again, so the next frame picks it up instead of losing it.
    ClearSettingsChanged();
    // Without a store there are no settings to configure from: the engine
    // stays unconfigured and frames report no output.
    if (!m_pSettingsStore) return true;

    VStabilizeSettings settings;
    settings.SetDefaults();
    settings.ReadFrom(this);

    vstab::EngineSettings engine = settings.ToEngineSettings(width, height);
    engine.format = m_frameFormat;
    if (engine.clipping == vstab::EngineSettings::kCrop) EvenCropMargins(engine.format, engine.marginX, engine.marginY);
    {
        CScopedLock lock(m_csKernel);
        if (m_pStabilizeVideoKernel) {
            [[maybe_unused]] const bool fRet = m_pStabilizeVideoKernel->Initialize(engine);
            QASSERT(fRet);
        }
    }
    return true;
}

int CQMVStabilizeImpl::DelayFrames() {
    if (!m_pSettingsStore) return 0;
    VStabilizeSettings settings;
    settings.SetDefaults();
    settings.ReadFrom(this);
    if (!settings.bEnabled) return 0;
    // The delay does not depend on the frame size.
    return CStabilizeVideoKernel::DelayFor(settings.ToEngineSettings(2, 2));
}

bool CQMVStabilizeImpl::ResetKernel() {
    CScopedLock lock(m_csKernel);
    if (m_pStabilizeVideoKernel) {
        m_pStabilizeVideoKernel->ResetHistory();
        m_pStabilizeVideoKernel->Uninitialize();
    }
    return true;
}

bool CQMVStabilizeImpl::IsOutputCropped() {
    VARIANT_BOOL bEnabled = VARIANT_FALSE;
    ReportIfFailed(get_Enabled(&bEnabled));
    if (bEnabled == VARIANT_FALSE) return false;

    VARIANT_BOOL bCropEnabled = VARIANT_FALSE;
    qmvstab_enumClippingOption clipping = qmvstab_CLIPPINGOPTIONS_OUTLINE;
    long marginX = 0;
    long marginY = 0;
    ReportIfFailed(get_CropEnabled(&bCropEnabled));
    ReportIfFailed(get_ClippingOption(&clipping));
    ReportIfFailed(get_LeftRightCropMargin(&marginX));
    ReportIfFailed(get_TopBottomCropMargin(&marginY));
    // The margins as stored, not clamped.
    return bCropEnabled != VARIANT_FALSE && clipping == qmvstab_CLIPPINGOPTIONS_CROP && (marginX > 0 || marginY > 0);
}

void CQMVStabilizeImpl::GetOutputSize(SIZE& sz) {
    VARIANT_BOOL bCropEnabled = VARIANT_FALSE;
    qmvstab_enumClippingOption clipping = qmvstab_CLIPPINGOPTIONS_OUTLINE;
    long marginX = 0;
    long marginY = 0;
    ReportIfFailed(get_CropEnabled(&bCropEnabled));
    ReportIfFailed(get_ClippingOption(&clipping));
    ReportIfFailed(get_LeftRightCropMargin(&marginX));
    ReportIfFailed(get_TopBottomCropMargin(&marginY));
    // A region of interest outside the frame runs the engine in
    // pass-through, which hands back whole frames.
    if (bCropEnabled != VARIANT_FALSE && clipping == qmvstab_CLIPPINGOPTIONS_CROP && !IsRoiOutsideFrame(sz)) {
        int mx = marginX;
        int my = marginY;
        ClampMargins(mx, my, sz.cx, sz.cy);
        EvenCropMargins(m_frameFormat, mx, my);
        sz.cx -= 2 * mx;
        sz.cy -= 2 * my;
    }
    QASSERT(( sz.cx > 0 ) && ( sz.cy > 0 ));
}

bool CQMVStabilizeImpl::IsRoiOutsideFrame(const SIZE& frame) {
    VARIANT_BOOL bROIEnabled = VARIANT_FALSE;
    RECT roi = {};
    ReportIfFailed(get_ROIEnabled(&bROIEnabled));
    ReportIfFailed(get_ROILeft(&roi.left));
    ReportIfFailed(get_ROITop(&roi.top));
    ReportIfFailed(get_ROIRight(&roi.right));
    ReportIfFailed(get_ROIBottom(&roi.bottom));
    // The region exactly as ConfigureKernel gives it to the engine.
    vstab::EngineSettings engine = vstab::EngineSettings::ForFrame(frame.cx, frame.cy);
    engine.SetRegionOfInterest(bROIEnabled != VARIANT_FALSE, roi);
    return engine.roi.right <= engine.roi.left || engine.roi.bottom <= engine.roi.top;
}
