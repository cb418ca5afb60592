/*
 * Loads the built DLL into the test process, creates the transform through the DLL's exported
 * entry points, and builds the media types, samples and frames that are fed to it. The fixture
 * starts Media Foundation, holds the transform with its settings interface, and remembers the
 * frame size passed to SetTypes. Output sizes its buffer from that remembered size, so SetTypes
 * has to run before frames are exchanged.
 */
#include "transform_test_support.h"

#include <cstring>

namespace transformtest {

HMODULE Dll() {
    // The static is initialised on the first call only, so a failed load is kept as null and not
    // retried. Nothing here frees the module, which keeps its function pointers valid between
    // tests.
    static HMODULE hModule = LoadLibraryW(qmvstab_test::BuiltDllPath().c_str());
    return hModule;
}

HRESULT DllGetClassObjectOf(REFCLSID clsid, REFIID riid, void** ppv) {
    using Fn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto pfn = DllExport<Fn>("DllGetClassObject");
    return pfn ? pfn(clsid, riid, ppv) : E_UNEXPECTED;
}

HRESULT DllCanUnloadNowOf() {
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto pfn = DllExport<Fn>("DllCanUnloadNow");
    return pfn ? pfn() : E_UNEXPECTED;
}

// Any failure on the way yields an empty pointer, which SetUp turns into a fatal assertion.
ComPtr<IMFTransform> CreateTransform() {
    ComPtr<IClassFactory> pFactory;
    ComPtr<IMFTransform> pTransform;
    if (SUCCEEDED(DllGetClassObjectOf(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory))))
        pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform));
    return pTransform;
}

ComPtr<IMFMediaType> MakeType(UINT32 width, UINT32 height, const GUID& subtype, const GUID& major, bool withSize) {
    ComPtr<IMFMediaType> pType;
    EXPECT_EQ(S_OK, MFCreateMediaType(&pType));
    pType->SetGUID(MF_MT_MAJOR_TYPE, major);
    pType->SetGUID(MF_MT_SUBTYPE, subtype);
    // Width goes into the high 32 bits and height into the low ones: 640x480 becomes
    // 0x00000280000001E0.
    if (withSize) pType->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(width) << 32 | height);
    return pType;
}

UINT64 FrameSizeOf(IMFMediaType* pType) {
    UINT64 size = 0;
    pType->GetUINT64(MF_MT_FRAME_SIZE, &size);
    return size;
}

ComPtr<IMFSample> MakeSample(DWORD cbMax, DWORD cbCurrent, const BYTE* pData) {
    ComPtr<IMFMediaBuffer> pBuffer;
    ComPtr<IMFSample> pSample;
    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(cbMax, &pBuffer));
    EXPECT_EQ(S_OK, MFCreateSample(&pSample));
    // Without pData the bytes stay unset, yet cbCurrent of them are still declared valid below.
    if (pData) {
        BYTE* p = nullptr;
        pBuffer->Lock(&p, nullptr, nullptr);
        std::memcpy(p, pData, cbCurrent);
        pBuffer->Unlock();
    }
    pBuffer->SetCurrentLength(cbCurrent);
    pSample->AddBuffer(pBuffer.Get());
    return pSample;
}

std::vector<BYTE> SampleBytes(IMFSample* pSample) {
    ComPtr<IMFMediaBuffer> pBuffer;
    if (FAILED(pSample->ConvertToContiguousBuffer(&pBuffer))) return {};
    BYTE* p = nullptr;
    DWORD cb = 0;
    pBuffer->Lock(&p, nullptr, &cb);
    // The copy has to be made before Unlock, after which p may no longer be used.
    std::vector<BYTE> bytes(p, p + cb);
    pBuffer->Unlock();
    return bytes;
}

std::vector<BYTE> MakeFrame(UINT32 width, UINT32 height, int index) {
    std::vector<BYTE> frame(ImageLength(width, height));
    // Both offsets stay within -2 to 2 and repeat every five frames: index 0 gives (-2, -2), index
    // 1 gives (0, 1), index 2 gives (2, -1).
    const int dx = (index * 7) % 5 - 2, dy = (index * 3) % 5 - 2;
    for (UINT32 y = 0; y < height; ++y) {
        for (UINT32 x = 0; x < width; ++x) {
            const int u = static_cast<int>(x) + dx, v = static_cast<int>(y) + dy;
            const BYTE value = static_cast<BYTE>(((u / 6 + v / 5) % 2) * 160 + (u * v) % 61);
            BYTE* pixel = &frame[y * Pitch(width) + 3 * x];
            pixel[0] = value;
            pixel[1] = static_cast<BYTE>(value / 2 + u);
            pixel[2] = static_cast<BYTE>(255 - value);
        }
    }
    return frame;
}

void TransformTest::SetUp() {
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    m_pTransform = CreateTransform();
    ASSERT_TRUE(m_pTransform);
    ASSERT_EQ(S_OK, m_pTransform.As(&m_pSettings));
    ResetSettings();
}

void TransformTest::TearDown() {
    // The COM references must go before MFShutdown ends the platform they run on.
    m_pSettings.Reset();
    m_pTransform.Reset();
    MFShutdown();
}

void TransformTest::ResetSettings(int window) {
    ASSERT_EQ(S_OK, m_pSettings->ResetToDefaults());
    ASSERT_EQ(S_OK, m_pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(window)));
}

void TransformTest::SetTypes(UINT32 width, UINT32 height) {
    m_width = width;
    m_height = height;
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(width, height).Get(), 0));
    ComPtr<IMFMediaType> pOutput;
    // The offer exists only once an input type is set, and it follows the crop settings in force
    // at this moment.
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOutput));
    ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, pOutput.Get(), 0));
}

HRESULT TransformTest::Input(const std::vector<BYTE>& frame, LONGLONG time, LONGLONG duration) {
    ComPtr<IMFSample> pSample = MakeSample(static_cast<DWORD>(frame.size()), static_cast<DWORD>(frame.size()),
                                           frame.data());
    pSample->SetSampleTime(time);
    pSample->SetSampleDuration(duration);
    return m_pTransform->ProcessInput(0, pSample.Get(), 0);
}

HRESULT TransformTest::Output(ComPtr<IMFSample>* ppSample, DWORD* pdwStatus, DWORD* pdwBufferStatus) {
    const DWORD length = ImageLength(m_width, m_height);
    ComPtr<IMFSample> pSample = MakeSample(length, 0);
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    buffer.pSample = pSample.Get();
    // A start value other than 0 lets a test tell a status written as 0 from one left untouched.
    DWORD status = 0xFFFF;
    const HRESULT hr = m_pTransform->ProcessOutput(0, 1, &buffer, &status);
    if (ppSample) *ppSample = pSample;
    if (pdwStatus) *pdwStatus = status;
    if (pdwBufferStatus) *pdwBufferStatus = buffer.dwStatus;
    return hr;
}

}  // namespace transformtest
