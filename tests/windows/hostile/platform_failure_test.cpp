// Each platform call of the transform and its settings failing in turn:
// the failure comes back as an error code of the operation that met it,
// nothing stays locked, held or alive, and the next attempt works again. The
// server code is linked in, so the test reaches the module's platform table.
#include "baseobject.h"
#include "comserver.h"
#include "hostile_support.h"
#include "platformseam.h"
#include "qmfvstabilize.h"
#include "qmvstabilizeimpl.h"

#include <mferror.h>
#include <mftransform.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using hostile::ComPtr;
using hostile::CountingBuffer;
using platformseam::Platform;

constexpr UINT32 kWidth = 32;
constexpr UINT32 kHeight = 24;
constexpr DWORD kLength = ((24 * kWidth + 31) / 32) * 4 * kHeight;
constexpr int kFrames = 6;
// A key of this process's own: the test's cases run in parallel processes.
const std::wstring& SettingsKey() {
    static const std::wstring key =
        L"Software\\QMFVStabilizeTests\\PlatformFailures." + std::to_wstring(GetCurrentProcessId());
    return key;
}

enum Entry { kMediaType, kAttributes, kTaskMem, kContiguous, kLock, kRegOpen, kRegQuery, kRegCreate, kRegSet, kEntries };
const char* const kEntryNames[kEntries] = {"MFCreateMediaType", "MFCreateAttributes", "CoTaskMemAlloc",
                                           "ConvertToContiguousBuffer", "IMFMediaBuffer::Lock", "RegOpenKeyExW",
                                           "RegQueryValueExW", "RegCreateKeyExW", "RegSetValueExW"};

// Which call fails: the `failAt`-th call (from 1) of `entry`; 0 fails none.
struct Injection {
    Entry entry = kMediaType;
    int failAt = 0;
    int calls[kEntries] = {};
    bool fired = false;
    std::function<void()> onStabilizeLock;  // runs at the third lock of a ProcessOutput
    int locksThisOutput = 0;
};
Injection g_injection;

bool Fails(Entry entry) {
    const int call = ++g_injection.calls[entry];
    if (entry != g_injection.entry || call != g_injection.failAt) return false;
    g_injection.fired = true;
    return true;
}

HRESULT STDAPICALLTYPE FailingCreateMediaType(IMFMediaType** pp) {
    return Fails(kMediaType) ? E_OUTOFMEMORY : MFCreateMediaType(pp);
}
HRESULT STDAPICALLTYPE FailingCreateAttributes(IMFAttributes** pp, UINT32 size) {
    return Fails(kAttributes) ? E_OUTOFMEMORY : MFCreateAttributes(pp, size);
}
LPVOID STDAPICALLTYPE FailingTaskMemAlloc(SIZE_T cb) { return Fails(kTaskMem) ? nullptr : CoTaskMemAlloc(cb); }
HRESULT FailingContiguous(IMFSample* pSample, IMFMediaBuffer** pp) {
    return Fails(kContiguous) ? E_OUTOFMEMORY : pSample->ConvertToContiguousBuffer(pp);
}
HRESULT FailingLock(IMFMediaBuffer* pBuffer, BYTE** ppData, DWORD* pcbMax, DWORD* pcbCurrent) {
    if (++g_injection.locksThisOutput == 3 && g_injection.onStabilizeLock) g_injection.onStabilizeLock();
    return Fails(kLock) ? E_FAIL : pBuffer->Lock(ppData, pcbMax, pcbCurrent);
}
LSTATUS APIENTRY FailingRegOpen(HKEY h, LPCWSTR name, DWORD options, REGSAM sam, PHKEY result) {
    return Fails(kRegOpen) ? ERROR_ACCESS_DENIED : RegOpenKeyExW(h, name, options, sam, result);
}
LSTATUS APIENTRY FailingRegQuery(HKEY h, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cb) {
    return Fails(kRegQuery) ? ERROR_ACCESS_DENIED : RegQueryValueExW(h, name, reserved, type, data, cb);
}
LSTATUS APIENTRY FailingRegCreate(HKEY h, LPCWSTR name, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                                  const LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    return Fails(kRegCreate) ? ERROR_ACCESS_DENIED
                             : RegCreateKeyExW(h, name, reserved, cls, options, sam, security, result, disposition);
}
LSTATUS APIENTRY FailingRegSet(HKEY h, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD cb) {
    return Fails(kRegSet) ? ERROR_ACCESS_DENIED : RegSetValueExW(h, name, reserved, type, data, cb);
}

void InstallFailingPlatform(Entry entry, int failAt) {
    g_injection = Injection();
    g_injection.entry = entry;
    g_injection.failAt = failAt;
    Platform() = {FailingCreateMediaType, FailingCreateAttributes, FailingTaskMemAlloc,
                  FailingContiguous,      FailingLock,             FailingRegOpen,
                  FailingRegQuery,        FailingRegCreate,        FailingRegSet};
}

ComPtr<IMFMediaType> MakeType() {
    ComPtr<IMFMediaType> pType;
    MFCreateMediaType(&pType);
    pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    pType->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(kWidth) << 32 | kHeight);
    return pType;
}

// A frame of a moving texture in a buffer of the test's own.
ComPtr<IMFSample> MakeFrameSample(int frame) {
    auto* pBuffer = new CountingBuffer(kLength, kLength);
    for (DWORD i = 0; i < kLength; ++i) pBuffer->Data()[i] = static_cast<BYTE>((i / 3 + frame * 5) * 37 % 251);
    ComPtr<IMFSample> pSample = hostile::SampleOf({pBuffer});
    pBuffer->Release();
    pSample->SetSampleTime(frame * 10);
    pSample->SetSampleDuration(frame + 1);
    return pSample;
}

// One host's life with the transform, step by step; a step's result is that
// of the first call in it that failed.
class Host {
public:
    struct Step {
        const char* name;
        HRESULT (Host::*run)();
        // Registry reads that fail leave the saved settings unread: by
        // design the step still succeeds, with the settings as they were.
        bool toleratesRegistryReads;
    };
    static const Step kSteps[];
    static const size_t kStepCount;

    ~Host() {
        m_pSettings.Reset();
        m_pTransform.Reset();
    }
    // Runs the steps until one fails; returns the index of that step, or
    // kStepCount when all succeeded.
    size_t Run(HRESULT* pFailure) {
        for (size_t i = 0; i < kStepCount; ++i) {
            m_step = i;
            const bool firedBefore = g_injection.fired;
            const HRESULT hr = (this->*kSteps[i].run)();
            if (!firedBefore && g_injection.fired) m_firedIn = static_cast<int>(i);
            if (FAILED(hr)) {
                *pFailure = hr;
                return i;
            }
        }
        return kStepCount;
    }
    int FiredIn() const { return m_firedIn; }
    int FramesOut() const { return m_framesOut; }
    // Problems seen on the way: buffers left locked, a sample left held.
    const std::string& Problem() const { return m_problem; }

private:
    HRESULT Create() {
        ComPtr<IClassFactory> pFactory;
        HRESULT hr = comserver::GetClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory));
        if (SUCCEEDED(hr)) hr = pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&m_pTransform));
        if (SUCCEEDED(hr)) hr = m_pTransform.As(&m_pSettings);
        return hr;
    }
    HRESULT ChooseWindow() { return m_pSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_1); }
    HRESULT OfferInput() {
        ComPtr<IMFMediaType> pType;
        return m_pTransform->GetInputAvailableType(0, 0, &pType);
    }
    HRESULT SetInput() { return m_pTransform->SetInputType(0, MakeType().Get(), 0); }
    HRESULT SetOutput() {
        ComPtr<IMFMediaType> pType;
        HRESULT hr = m_pTransform->GetOutputAvailableType(0, 0, &pType);
        if (SUCCEEDED(hr)) hr = m_pTransform->SetOutputType(0, pType.Get(), 0);
        return hr;
    }
    HRESULT ReadTypes() {
        ComPtr<IMFMediaType> pInput, pOutput;
        HRESULT hr = m_pTransform->GetInputCurrentType(0, &pInput);
        if (SUCCEEDED(hr)) hr = m_pTransform->GetOutputCurrentType(0, &pOutput);
        return hr;
    }
    HRESULT Output() {
        auto* pBuffer = new CountingBuffer(kLength, 0);
        ComPtr<IMFSample> pSample = hostile::SampleOf({pBuffer});
        MFT_OUTPUT_DATA_BUFFER output = {};
        output.pSample = pSample.Get();
        DWORD status = 0;
        g_injection.locksThisOutput = 0;
        HRESULT hr = m_pTransform->ProcessOutput(0, 1, &output, &status);
        if (pBuffer->Locks() != 0) m_problem += "output buffer left locked; ";
        pBuffer->Release();
        if (hr == S_OK) {
            LONGLONG time = -1;
            pSample->GetSampleTime(&time);
            if (time != m_framesOut * 10) m_problem += "frame " + std::to_string(m_framesOut) + " has the wrong time; ";
            ++m_framesOut;
        }
        return hr == MF_E_TRANSFORM_NEED_MORE_INPUT ? S_FALSE : hr;
    }
    HRESULT Stream() {
        for (int frame = 0; frame < kFrames; ++frame) {
            HRESULT hr = m_pTransform->ProcessInput(0, MakeFrameSample(frame).Get(), 0);
            if (FAILED(hr)) return hr;
            hr = Output();
            DWORD flags = 0;
            m_pTransform->GetOutputStatus(&flags);
            if (flags != 0) m_problem += "a sample stays held after ProcessOutput; ";
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT Drain() {
        HRESULT hr = m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        while (hr == S_OK) hr = Output();
        return hr;
    }
    HRESULT Pages() {
        ComPtr<ISpecifyPropertyPages> pPages;
        HRESULT hr = m_pTransform.As(&pPages);
        CAUUID pages = {};
        if (SUCCEEDED(hr)) hr = pPages->GetPages(&pages);
        CoTaskMemFree(pages.pElems);
        return hr;
    }
    HRESULT Save() { return m_pSettings->SaveAttributes(); }
    HRESULT Load() { return m_pSettings->LoadAttributes(); }

    ComPtr<IMFTransform> m_pTransform;
    ComPtr<IQMFVStabilize> m_pSettings;
    size_t m_step = 0;
    int m_firedIn = -1;
    int m_framesOut = 0;
    std::string m_problem;
};

const Host::Step Host::kSteps[] = {
    {"create the transform", &Host::Create, true},
    {"choose the smoothing window", &Host::ChooseWindow, false},
    {"offer an input type", &Host::OfferInput, false},
    {"set the input type", &Host::SetInput, false},
    {"set the offered output type", &Host::SetOutput, false},
    {"read the current types", &Host::ReadTypes, false},
    {"stream frames", &Host::Stream, false},
    {"drain", &Host::Drain, false},
    {"list the property pages", &Host::Pages, false},
    {"save the settings", &Host::Save, false},
    {"load the settings", &Host::Load, true},
};
const size_t Host::kStepCount = ARRAYSIZE(Host::kSteps);

class PlatformFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
        m_liveAtStart = MediaFoundationSamples::BaseObject::ModuleReferenceCount();
        CQMVStabilizeImpl::SetSettingsKeyPath(SettingsKey().c_str());
        // Saved settings, so that creating and loading read the registry.
        Host host;
        HRESULT hr = S_OK;
        ASSERT_EQ(Host::kStepCount, host.Run(&hr)) << std::hex << hr;
    }
    void TearDown() override {
        Platform() = platformseam::RealPlatform();
        RegDeleteTreeW(HKEY_CURRENT_USER, SettingsKey().c_str());
        CQMVStabilizeImpl::SetSettingsKeyPath(nullptr);
        MFShutdown();
    }

    // Nothing of the transform lives on and no test buffer is held or locked.
    void ExpectNothingLeft(const std::string& what) {
        EXPECT_EQ(m_liveAtStart, MediaFoundationSamples::BaseObject::ModuleReferenceCount()) << what;
        EXPECT_EQ(S_OK, comserver::CanUnloadNow()) << what;
        EXPECT_EQ(0, CountingBuffer::Alive()) << what;
    }

    LONG m_liveAtStart = 0;
};

// Every call of every entry of the table, failing one at a time.
TEST_F(PlatformFailureTest, EachPlatformFailureComesBackAsAnErrorWithNothingLeft) {
    // A run without failures counts the calls.
    InstallFailingPlatform(kMediaType, 0);
    {
        Host host;
        HRESULT hr = S_OK;
        ASSERT_EQ(Host::kStepCount, host.Run(&hr)) << std::hex << hr;
        ASSERT_EQ(kFrames, host.FramesOut());
    }
    int counts[kEntries];
    std::copy(std::begin(g_injection.calls), std::end(g_injection.calls), counts);
    int injected = 0;
    for (int entry = 0; entry < kEntries; ++entry) {
        EXPECT_GT(counts[entry], 0) << kEntryNames[entry] << " is never called";
        for (int call = 1; call <= counts[entry]; ++call) {
            const std::string what = std::string(kEntryNames[entry]) + " failing at call " + std::to_string(call);
            InstallFailingPlatform(static_cast<Entry>(entry), call);
            {
                Host host;
                HRESULT hr = S_OK;
                const size_t failedStep = host.Run(&hr);
                ASSERT_TRUE(g_injection.fired) << what;
                ++injected;
                const Host::Step& met = Host::kSteps[host.FiredIn()];
                const bool registryRead = entry == kRegOpen || entry == kRegQuery;
                if (!(registryRead && met.toleratesRegistryReads)) {
                    EXPECT_EQ(static_cast<size_t>(host.FiredIn()), failedStep)
                        << what << ": \"" << met.name << "\" succeeded all the same";
                }
                EXPECT_EQ("", host.Problem()) << what;
            }
            ExpectNothingLeft(what);
            // Once the platform works again, so does everything.
            InstallFailingPlatform(kMediaType, 0);
            {
                Host host;
                HRESULT hr = S_OK;
                EXPECT_EQ(Host::kStepCount, host.Run(&hr)) << what << ", then again: " << std::hex << hr;
                EXPECT_EQ(kFrames, host.FramesOut()) << what << ", then again";
                EXPECT_EQ("", host.Problem()) << what << ", then again";
            }
            ExpectNothingLeft(what + ", then again");
        }
    }
    std::printf("platform failures injected: %d (each call of %d platform functions in turn)\n", injected, kEntries);
}

}  // namespace

namespace {

// ProcessOutput into a new buffer of the test's own; the frame number of what
// came out, -1 when nothing did.
LONGLONG OutputFrame(IMFTransform* pTransform, HRESULT* pResult) {
    auto* pBuffer = new CountingBuffer(kLength, 0);
    ComPtr<IMFSample> pSample = hostile::SampleOf({pBuffer});
    pBuffer->Release();
    MFT_OUTPUT_DATA_BUFFER output = {};
    output.pSample = pSample.Get();
    DWORD status = 0;
    g_injection.locksThisOutput = 0;
    *pResult = pTransform->ProcessOutput(0, 1, &output, &status);
    return *pResult == S_OK ? hostile::TimeOf(pSample.Get()) / 10 : -1;
}

// A settings change that lands after the transform has looked at the engine
// and before the engine takes the frame (the third buffer lock of a
// ProcessOutput is the one around the engine's step) restarts the engine:
// the frames it held come out first, each with its own time stamps.
TEST_F(PlatformFailureTest, SettingsChangeJustBeforeTheEngineStepKeepsTimeStampsWithTheirFrames) {
    ComPtr<IClassFactory> pFactory;
    ComPtr<IMFTransform> pTransform;
    ComPtr<IQMFVStabilize> pSettings;
    ASSERT_EQ(S_OK, comserver::GetClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory)));
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform)));
    ASSERT_EQ(S_OK, pTransform.As(&pSettings));
    ASSERT_EQ(S_OK, pSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_1));
    ASSERT_EQ(S_OK, pTransform->SetInputType(0, MakeType().Get(), 0));
    ASSERT_EQ(S_OK, pTransform->SetOutputType(0, MakeType().Get(), 0));
    InstallFailingPlatform(kMediaType, 0);

    hostile::StreamChecker checker;
    HRESULT hr = S_OK;
    for (int frame = 0; frame < 12; ++frame) {
        if (frame == 6) {
            g_injection.onStabilizeLock = [&] {
                g_injection.onStabilizeLock = nullptr;
                pSettings->put_GlobalEstimationQuality(qmvstab_GLOBALESTIMATIONQUALITY_4);
            };
        }
        ASSERT_EQ(S_OK, pTransform->ProcessInput(0, MakeFrameSample(frame).Get(), 0));
        checker.Input(frame);
        for (LONGLONG out = OutputFrame(pTransform.Get(), &hr); hr == S_OK; out = OutputFrame(pTransform.Get(), &hr))
            checker.Output(out, false);
        ASSERT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, hr);
        checker.NeedMoreInput();
    }
    ASSERT_EQ(S_OK, pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    for (LONGLONG out = OutputFrame(pTransform.Get(), &hr); hr == S_OK; out = OutputFrame(pTransform.Get(), &hr))
        checker.Output(out, true);
    checker.EndOfDrain();
    EXPECT_EQ("", checker.Violation());
    EXPECT_EQ(0, checker.Lost());  // the two frames the restarted engine held came out before it
}

// A transform whose settings store cannot be had is not handed out: it would
// run without settings and never give a frame.
TEST_F(PlatformFailureTest, NoTransformWithoutItsSettingsStore) {
    InstallFailingPlatform(kAttributes, 1);
    ComPtr<IClassFactory> pFactory;
    ComPtr<IMFTransform> pTransform;
    ASSERT_EQ(S_OK, comserver::GetClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory)));
    EXPECT_EQ(E_OUTOFMEMORY, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform)));
    EXPECT_FALSE(pTransform);
    pFactory.Reset();
    ExpectNothingLeft("no store");
}

// An input type whose format block cannot be built is refused, and the type
// set before stays in force with its frame size.
TEST_F(PlatformFailureTest, InputTypeWhoseFormatCannotBeReadIsRefused) {
    ComPtr<IClassFactory> pFactory;
    ComPtr<IMFTransform> pTransform;
    ASSERT_EQ(S_OK, comserver::GetClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory)));
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform)));
    ASSERT_EQ(S_OK, pTransform->SetInputType(0, MakeType().Get(), 0));
    ComPtr<IMFMediaType> pSmaller = MakeType();
    pSmaller->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(8) << 32 | 8);
    InstallFailingPlatform(kTaskMem, 1);
    EXPECT_EQ(E_OUTOFMEMORY, pTransform->SetInputType(0, pSmaller.Get(), 0));
    ComPtr<IMFMediaType> pCurrent;
    ASSERT_EQ(S_OK, pTransform->GetInputCurrentType(0, &pCurrent));
    UINT64 size = 0;
    pCurrent->GetUINT64(MF_MT_FRAME_SIZE, &size);
    EXPECT_EQ(static_cast<UINT64>(kWidth) << 32 | kHeight, size);
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(S_OK, pTransform->GetOutputStreamInfo(0, &info));
    EXPECT_EQ(kLength, info.cbSize);
}

}  // namespace
