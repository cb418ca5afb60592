// Helpers of the hostile-host tests: a media buffer that counts its
// references and locks, and the check of a stream's output order.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <vector>

namespace hostile {

using Microsoft::WRL::ComPtr;

// A memory buffer of the test's own: tells whether anyone still holds or
// locks it once the test has let it go.
class CountingBuffer : public IMFMediaBuffer {
public:
    // Starts with one reference, the caller's.
    CountingBuffer(DWORD cbMax, DWORD cbCurrent);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override;
    STDMETHODIMP Unlock() override;
    STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override;
    STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override;
    STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override;

    LONG Locks() const { return m_nLocks; }
    BYTE* Data() { return m_data.data(); }
    // Buffers of this class not yet destroyed, in the whole process.
    static LONG Alive() { return s_nAlive; }

private:
    virtual ~CountingBuffer();

    std::atomic<ULONG> m_nRefCount{1};
    std::atomic<LONG> m_nLocks{0};
    std::vector<BYTE> m_data;
    DWORD m_cbCurrent;
    static inline std::atomic<LONG> s_nAlive{0};
};

// DllCanUnloadNow's answer once the engines' shared workers, which end on
// their own after the last transform, have ended: it says S_FALSE until
// then. The wait is a deadline against objects left alive, not a measure of
// speed.
template <typename CanUnloadNow>
HRESULT SettledUnloadAnswer(CanUnloadNow canUnloadNow) {
    HRESULT hr = canUnloadNow();
    for (int i = 0; i < 5000 && hr != S_OK; ++i) {
        Sleep(1);
        hr = canUnloadNow();
    }
    return hr;
}

// A platform sample holding the given buffers (each gets one more reference).
ComPtr<IMFSample> SampleOf(std::vector<IMFMediaBuffer*> buffers);

LONGLONG TimeOf(IMFSample* pSample);

// Checks the frames a transform hands out against the frames it was given,
// numbered 0, 1, 2, ... in input order. Frames may be lost only where the
// transform discards them: when its engine restarts (it then asks for more
// input for a while: the frames it held before are gone, the first frame it
// gives afterwards is one that entered since the restart) and while the
// stabilizer is off (a frame then comes out at once, and those held go).
// Every frame comes out at most once, in order; a drain gives every frame
// still held.
class StreamChecker {
public:
    void Input(LONGLONG frame) { m_lastInput = frame; }
    // A ProcessOutput that asked for more input.
    void NeedMoreInput();
    // A frame came out while streaming (draining = false) or at the drain.
    void Output(LONGLONG frame, bool draining);
    // The drain has ended; every frame must be accounted for.
    void EndOfDrain();

    LONGLONG Lost() const { return m_lost; }
    LONGLONG Produced() const { return m_produced; }
    // The first violation, "" if none.
    const std::string& Violation() const { return m_violation; }

private:
    void Fail(const std::string& text);

    LONGLONG m_lastInput = -1;
    LONGLONG m_nextExpected = 0;
    LONGLONG m_refillStart = -1;
    LONGLONG m_lost = 0;
    LONGLONG m_produced = 0;
    std::string m_violation;
};

}  // namespace hostile
