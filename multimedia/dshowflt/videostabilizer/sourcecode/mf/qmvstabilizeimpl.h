// The stabilizer's settings object: serves IQMFVStabilize3 (and through it
// IQMFVStabilize2 and IQMFVStabilize, its bases, unchanged), keeps the settings
// in a notifying attribute store, saves and loads them in the registry, and
// owns and drives the stabilization engine. It counts as a live object of
// the module, so the DLL stays loaded while a client holds the settings
// interface, also after the transform is gone.
//
// Locks, outermost first: m_csSettings (one property read or
// read-compare-write), then the store's own lock or m_csFlags; m_csFlags and
// m_csKernel are innermost, and m_csKernel is held only around engine calls.
#pragma once

#include "comobject.h"
#include "criticalsection.h"
#include "myattributes.h"
#include "qmfvstabilize.h"
#include "qmvstabilizeimplcb.h"
#include "settingstable.h"

#include <stabilizevideokernel.h>

#include <atomic>
#include <memory>

class CQMVStabilizeImpl
    : public MediaFoundationSamples::ComObject<MediaFoundationSamples::ModuleCount::kCounted, IQMFVStabilize3>,
      public MyAttributesCallback {
public:
    // Starts with one reference, owned by the creator, which releases it
    // (never deletes the object) and detaches its callback first.
    CQMVStabilizeImpl(REFCLSID clsid, QMVStabilizeImplCB* pCallback);
    // As above with an engine of the caller's choice, owned from here on
    // (tests observe what reaches the engine through it).
    CQMVStabilizeImpl(REFCLSID clsid, QMVStabilizeImplCB* pCallback, CStabilizeVideoKernel* pKernel);

    // IDispatch, served from the registered type library.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IQMFVStabilize
    STDMETHODIMP get_Enabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_Enabled(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_AutoReconnect(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_AutoReconnect(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_ROIEnabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_ROIEnabled(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_ROITop(long* pVal) override;
    STDMETHODIMP put_ROITop(long newVal) override;
    STDMETHODIMP get_ROILeft(long* pVal) override;
    STDMETHODIMP put_ROILeft(long newVal) override;
    STDMETHODIMP get_ROIBottom(long* pVal) override;
    STDMETHODIMP put_ROIBottom(long newVal) override;
    STDMETHODIMP get_ROIRight(long* pVal) override;
    STDMETHODIMP put_ROIRight(long newVal) override;
    STDMETHODIMP get_GlobalEstimationCoefficients(qmvstab_GlobalEstimationCoefficients* pVal) override;
    STDMETHODIMP put_GlobalEstimationCoefficients(qmvstab_GlobalEstimationCoefficients newVal) override;
    STDMETHODIMP get_GlobalEstimationQuality(qmvstab_GlobalEstimationQuality* pVal) override;
    STDMETHODIMP put_GlobalEstimationQuality(qmvstab_GlobalEstimationQuality newVal) override;
    STDMETHODIMP get_PathSmoothingLevel(qmvstab_PathSmoothingLevel* pVal) override;
    STDMETHODIMP put_PathSmoothingLevel(qmvstab_PathSmoothingLevel newVal) override;
    STDMETHODIMP get_BkFillColor(OLE_COLOR* pVal) override;
    STDMETHODIMP put_BkFillColor(OLE_COLOR newVal) override;
    STDMETHODIMP get_CropEnabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_CropEnabled(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_LeftRightCropMargin(long* pVal) override;
    STDMETHODIMP put_LeftRightCropMargin(long newVal) override;
    STDMETHODIMP get_TopBottomCropMargin(long* pVal) override;
    STDMETHODIMP put_TopBottomCropMargin(long newVal) override;
    STDMETHODIMP get_InterpolationType(qmvstab_InterpolationType* pVal) override;
    STDMETHODIMP put_InterpolationType(qmvstab_InterpolationType newVal) override;
    STDMETHODIMP get_ClippingOption(qmvstab_enumClippingOption* pVal) override;
    STDMETHODIMP put_ClippingOption(qmvstab_enumClippingOption newVal) override;
    STDMETHODIMP ResetToDefaults() override;
    STDMETHODIMP LoadAttributes() override;
    STDMETHODIMP SaveAttributes() override;

    // IQMFVStabilize2
    STDMETHODIMP get_StabilizationMode(qmvstab_enumStabilizationMode* pVal) override;
    STDMETHODIMP put_StabilizationMode(qmvstab_enumStabilizationMode newVal) override;
    STDMETHODIMP get_AutoZoom(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_AutoZoom(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_MaxZoom(long* pVal) override;
    STDMETHODIMP put_MaxZoom(long newVal) override;

    // IQMFVStabilize3
    STDMETHODIMP get_Threads(long* pVal) override;
    STDMETHODIMP put_Threads(long newVal) override;
    STDMETHODIMP get_Latency(long* pVal) override;
    STDMETHODIMP put_Latency(long newVal) override;
    STDMETHODIMP get_MotionModel(qmvstab_enumMotionModel* pVal) override;
    STDMETHODIMP put_MotionModel(qmvstab_enumMotionModel newVal) override;
    STDMETHODIMP get_RollingShutter(long* pVal) override;
    STDMETHODIMP put_RollingShutter(long newVal) override;

    // Change notices of the store.
    virtual void SetSettingsChanged();
    virtual void FireSettingsChanged();
    HRESULT AttributesChanged() override;

    // Clears the transform's callback; returns once no notice is in flight to
    // it, so none reaches the transform afterwards. Not to be called from
    // inside OnSettingsChanged.
    void DetachCallback();

    // The engine binding, for the transform.
    // *pRestarted (optional) tells whether the engine was configured afresh
    // for this frame: it then holds none of the frames before it.
    bool StabilizeFrame(BYTE* pFrame, int width, int height, bool* pNoOutput, bool* pRestarted = nullptr);
    // What StepFrame did with a frame.
    enum class FrameStep {
        // The engine took it; *pNoOutput tells whether pFrame holds an output frame.
        kTaken,
        // A settings change waits to reconfigure the engine, which still held
        // frames: pFrame holds the next of them, rendered with the settings
        // it was taken in with, and the frame given is to be given again.
        kHeldFrameOut,
        // The engine cannot be configured with the present settings: pFrame
        // keeps the frame as given.
        kNotConfigured,
    };
    // The transform's form of StabilizeFrame: a restart hands out the frames
    // the engine holds before it takes the next frame, and an engine that
    // cannot be configured says so instead of swallowing the frame.
    FrameStep StepFrame(BYTE* pFrame, int width, int height, bool* pNoOutput, bool* pRestarted);
    // Hands out the next frame still held in the engine (its drain), with
    // the engine's current configuration; *pNoOutput is true once none is
    // left or when the engine is not configured.
    bool DrainFrame(BYTE* pFrame, bool* pNoOutput);
    // The size of the frames the engine writes in its present configuration
    // (smaller than the input when it crops); unchanged while unconfigured.
    void GetKernelOutputSize(SIZE& size);
    // Frames an output lags behind its input with the present settings (0
    // while disabled): what the transform reports as its latency.
    int DelayFrames();
    bool ResetKernel();
    // The pixel format of the frames StabilizeFrame gets from now on; the
    // engine takes it at its next configuration.
    void SetFrameFormat(vstab::PixelFormat format) { m_frameFormat = format; }
    bool ConfigureKernel(int width, int height);
    bool IsKernelCurrent();
    bool IsReconfigurePending();
    bool IsReconnectPending();
    void ClearReconnectPending();
    void ClearSettingsChanged();
    bool IsOutputCropped();
    // The input size, made smaller in crop mode unless the region of
    // interest leaves the frame (the engine then passes frames through).
    void GetOutputSize(SIZE& size);
    bool IsRoiOutsideFrame(const SIZE& frame);

    HRESULT EnsureSettingsStore();

    // Registry key under HKEY_CURRENT_USER that LoadAttributes and
    // SaveAttributes use, for every object of the process. Null restores the
    // product's key; the string must outlive its use (tests point it at keys
    // of their own).
    static void SetSettingsKeyPath(const wchar_t* pszKeyPath);
    static const wchar_t* SettingsKeyPath();

protected:
    ~CQMVStabilizeImpl() override;
    // IDispatch, IQMFVStabilize and IQMFVStabilize2, answered by the
    // IQMFVStabilize3 base.
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;

private:
    UINT32 ReadStored(REFGUID key, UINT32 fallback);
    // One property of the settings table: its stored value (under
    // m_csSettings unless the row says otherwise), and its read-compare-write.
    UINT32 ReadSetting(const SettingDescriptor& setting);
    HRESULT WriteSetting(const SettingDescriptor& setting, UINT32 newVal);
    template <typename T>
    HRESULT GetSetting(SettingId id, T* pVal);
    template <typename T>
    HRESULT PutSetting(SettingId id, T newVal);
    // Writes the defaults of every row (all interfaces) or of one
    // interface's rows, as one locked group.
    HRESULT WriteDefaults(MyAttributes* pStore);
    HRESULT WriteDefaults(MyAttributes* pStore, SettingInterface itf);
    // The defaults of the interface's rows whose keys the store lacks; no
    // write and no notice when it has them all.
    HRESULT WriteMissingDefaults(MyAttributes* pStore, SettingInterface itf);
    // GlobalEstimationCoefficients and MotionModel, one model in two keys
    // (VStabilizeSettings::MotionModelOf): the model the keys give (under
    // m_csSettings), and both keys written as one group, one notice.
    INT32 StoredMotionModel();
    HRESULT WriteMotionKeys(UINT32 coefficients, INT32 model);
    // After a load: a similarity that the coefficients overrule (changed by
    // code that knows only them) is made to say what they do, so that it
    // does not return when such code sets rotation again.
    HRESULT AlignMotionModel(MyAttributes* pStore);
    template <typename Filter>
    HRESULT WriteDefaultsWhere(MyAttributes* pStore, Filter filter);
    HRESULT LoadFromRegistry();
    // Loaded values outside the range a setter checks become the default.
    HRESULT ReplaceValuesOutOfRange(MyAttributes* pStore);
    HRESULT EnsureTypeInfo(LCID lcid);

    GUID m_clsid;
    CCriticalSection m_csSettings;
    // Published once by EnsureSettingsStore and read without a lock.
    std::atomic<MyAttributes*> m_pSettingsStore{nullptr};
    CCriticalSection m_csFlags;
    bool m_bReconnectPending = false;
    bool m_bSettingsChanged = false;
    QMVStabilizeImplCB* m_pCallback = nullptr;  // guarded by m_csFlags
    LONG m_nCallbacksInFlight = 0;              // guarded by m_csFlags
    CONDITION_VARIABLE m_cvCallbacksDone = CONDITION_VARIABLE_INIT;
    std::unique_ptr<CStabilizeVideoKernel> m_pStabilizeVideoKernel;
    CCriticalSection m_csKernel;
    std::atomic<ITypeInfo*> m_pTypeInfo{nullptr};
    std::atomic<vstab::PixelFormat> m_frameFormat{vstab::PixelFormat::kBgr24};
};
