// The video stabilizer as a synchronous Media Foundation transform: one
// input and one output stream (identifier 0), RGB24 only, caller-allocated
// output samples. The transform holds one input sample at a time; the
// stabilization engine behind the settings object delays the stream by half
// the smoothing window, so the time stamps of the frames inside it wait in a
// queue, and a drain hands the held frames out at the end of a stream.
#pragma once

#include "comobject.h"
#include "criticalsection.h"
#include "framelayout.h"
#include "qksampleattributesqueue.h"
#include "qmvstabilizeimpl.h"
#include "qmvstabilizeimplcb.h"

#include <mftransform.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <atomic>

// Counted as a live object of the module (MediaFoundationSamples::BaseObject).
class CMFTVStabilize : public MediaFoundationSamples::ComObject<MediaFoundationSamples::ModuleCount::kCounted,
                                                                IMFTransform, ISpecifyPropertyPages>,
                       public QMVStabilizeImplCB {
public:
    // The creator of the class table: refuses aggregation, E_OUTOFMEMORY when
    // the transform or its settings object cannot be allocated.
    static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

    // Smallest and largest accepted frame width and height: the engine
    // measures motion between rows and columns, so a frame one pixel wide or
    // high could never be stabilized.
    static constexpr UINT32 kMinFrameDimension = 2;
    static constexpr UINT32 kMaxFrameDimension = 16384;

    // IMFTransform
    STDMETHODIMP GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum, DWORD* pdwOutputMinimum,
                                 DWORD* pdwOutputMaximum) override;
    STDMETHODIMP GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
    STDMETHODIMP GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs, DWORD dwOutputIDArraySize,
                              DWORD* pdwOutputIDs) override;
    STDMETHODIMP GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO* pStreamInfo) override;
    STDMETHODIMP GetAttributes(IMFAttributes** pAttributes) override;
    STDMETHODIMP GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** pAttributes) override;
    STDMETHODIMP GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** pAttributes) override;
    STDMETHODIMP DeleteInputStream(DWORD dwStreamID) override;
    STDMETHODIMP AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) override;
    STDMETHODIMP GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) override;
    STDMETHODIMP GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) override;
    STDMETHODIMP SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) override;
    STDMETHODIMP SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) override;
    STDMETHODIMP GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) override;
    STDMETHODIMP GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) override;
    STDMETHODIMP GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) override;
    STDMETHODIMP GetOutputStatus(DWORD* pdwFlags) override;
    STDMETHODIMP SetOutputBounds(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) override;
    STDMETHODIMP ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) override;
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
    STDMETHODIMP ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) override;
    STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                               DWORD* pdwStatus) override;

    // QMVStabilizeImplCB: runs on the thread that changed the settings,
    // without the transform lock.
    void OnSettingsChanged() override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

protected:
    CMFTVStabilize();
    ~CMFTVStabilize() override;
    // IDispatch, IQMFVStabilize and IQMFVStabilize2: the settings object's, a COM identity of its own.
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;

private:
    // Creates the settings object and loads the saved settings.
    HRESULT Initialize();

    HRESULT CheckMediaType(IMFMediaType* pType) const;
    HRESULT CheckInputType(IMFMediaType* pType) const;
    HRESULT CheckOutputType(IMFMediaType* pType);
    HRESULT CheckTransform(IMFMediaType* pInput, IMFMediaType* pOutput);
    // Takes the format fields from the type; on failure they keep the
    // previous type's values.
    HRESULT ReadInputFormat(IMFMediaType* pType);

    void BeginStreaming();
    void EndStreaming();
    void ResetEngineAndQueue();

    // *pInputTaken false: a frame the engine held came out instead, and the
    // input is to be given again.
    HRESULT ProduceOutput(IMFSample* pInput, IMFSample* pOutput, bool* pNoOutput, bool* pInputTaken);
    HRESULT ProduceStabilized(IMFSample* pInput, IMFSample* pOutput, bool* pNoOutput, bool* pInputTaken);
    void PassThroughTimes(IMFSample* pInput, IMFSample* pOutput);
    HRESULT DrainOutput(IMFSample* pOutput, bool* pNoOutput);
    HRESULT WriteHeldFrame(IMFSample* pOutput, bool* pWritten);
    void ApplyOldestRecord(IMFSample* pOutput);
    // Settings changes never drop the frames the engine holds: before a
    // restart, or before a format change is reported, they come out.
    HRESULT ReportFormatChange(MFT_OUTPUT_DATA_BUFFER& output, DWORD* pdwStatus);
    HRESULT HandOutFrameHeldBeforeRestart(IMFSample* pOutput, bool* pHandedOut);
    bool EngineStaysAsItIs();
    bool OutputBufferFits(IMFSample* pOutput);
    // With `reverseRows` the rows are copied last first (a top-down input
    // staged for the engine).
    HRESULT CopyFrame(IMFSample* pInput, IMFSample* pOutput, bool reverseRows);
    HRESULT StabilizeInPlace(IMFSample* pOutput, bool* pNoOutput, bool* pRestarted,
                             CQMVStabilizeImpl::FrameStep* pStep);
    void RestoreRowOrder(BYTE* pFrame);
    bool OutputTypeMatchesInput();
    DWORD ImageLength() const;

    // Frame sizes packed as width << 32 | height, for OnSettingsChanged.
    static UINT64 PackSize(UINT32 width, UINT32 height) { return static_cast<UINT64>(width) << 32 | height; }
    static constexpr UINT64 kNoOutputType = ~0ull;

    CCriticalSection m_csTransform;
    Microsoft::WRL::ComPtr<IMFSample> m_pSample;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pOutputType;
    BOOL m_bStreaming = FALSE;
    std::atomic<bool> m_bFormatChange{false};
    // After MFT_MESSAGE_COMMAND_DRAIN until the engine has no frame left.
    bool m_bDraining = false;
    UINT32 m_cbInputSample = 0;
    INT32 m_nFrameWidth = 0;
    INT32 m_nFrameHeight = 0;
    INT32 m_nBitCount = 0;
    vstab::PixelFormat m_format = vstab::PixelFormat::kBgr24;
    // The input's rows run top-down (a positive default stride, or a negative
    // biHeight); the engine sees them bottom-up.
    bool m_bTopDown = false;
    // Copies of the input frame size and of the output type's frame size
    // (kNoOutputType while none is set), readable without the lock.
    std::atomic<UINT64> m_nInputFrameSize{0};
    std::atomic<UINT64> m_nOutputFrameSize{kNoOutputType};
    Microsoft::WRL::ComPtr<CQMVStabilizeImpl> m_pStabilizeImpl;
    CQKSampleAttributesQueue m_sampleAttributes;
};
