/*
 * Supplies the steps the pipeline runs share: creating the stabilizer, turning samples into packed
 * raw frames, and reading and writing files of such frames. A FrameGeometry taken from a media
 * type drives both the size calculation and the copy, so frames from samples and frames from files
 * can be compared byte for byte. Failures go through Fail, which prints and returns false, so a
 * caller can return its result directly.
 */
#include "pipelinesupport.h"

#include "qmfvstabilize.h"

#include <cstring>

namespace pipeline {

bool Fail(const std::string& what, HRESULT hr) {
    if (hr != S_OK)
        std::printf("FAILED: %s (0x%08lX)\n", what.c_str(), static_cast<unsigned long>(hr));
    else
        std::printf("FAILED: %s\n", what.c_str());
    // Flushed at once, so the message is not lost in the buffer if the process dies or hangs
    // later.
    std::fflush(stdout);
    return false;
}

bool CreateStabilizer(int window, ComPtr<IMFTransform>& pTransform) {
    PIPELINE_CHECK(CoCreateInstance(CLSID_QMFVStabilize, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pTransform)),
                   "CoCreateInstance(CLSID_QMFVStabilize)");
    ComPtr<IQMFVStabilize> pSettings;
    PIPELINE_CHECK(pTransform.As(&pSettings), "querying IQMFVStabilize");
    // The saved settings of the machine must not enter the test.
    PIPELINE_CHECK(pSettings->ResetToDefaults(), "ResetToDefaults");
    // The window length is passed as the number of the enumeration value; a window the setter
    // refuses ends the step here.
    PIPELINE_CHECK(pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(window)),
                   "setting the smoothing window");
    return true;
}

bool GeometryOf(IMFMediaType* pType, FrameGeometry& geometry) {
    pType->GetGUID(MF_MT_SUBTYPE, &geometry.subtype);
    PIPELINE_CHECK(MFGetAttributeSize(pType, MF_MT_FRAME_SIZE, &geometry.width, &geometry.height),
                   "reading a frame size");
    UINT32 stride = 0;
    // The attribute is stored unsigned but carries a signed stride: -1920 reads as 4294965376, and
    // the cast brings the sign back.
    geometry.topDown = SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && static_cast<INT32>(stride) > 0;
    return true;
}

size_t RawFrameBytes(const FrameGeometry& geometry) {
    const size_t pixels = static_cast<size_t>(geometry.width) * geometry.height;
    // RGB24 takes three bytes a pixel; other subtypes are taken as 4:2:0, with one and a half. For
    // 640 by 480 that is 921600 or 460800 bytes.
    return geometry.subtype == MFVideoFormat_RGB24 ? 3 * pixels : pixels * 3 / 2;
}

bool CopyRaw(const BYTE* pData, DWORD cb, const FrameGeometry& geometry, RawFrame& frame) {
    if (geometry.subtype != MFVideoFormat_RGB24) {
        // A longer buffer is accepted and the bytes after the frame are ignored.
        if (cb < RawFrameBytes(geometry)) return false;
        frame.bytes.assign(pData, pData + RawFrameBytes(geometry));
        return true;
    }
    const size_t rowBytes = 3 * static_cast<size_t>(geometry.width);
    // RGB24 rows in the buffer are padded to four bytes: a width of 5 has 15 bytes of pixels and a
    // pitch of 16. The raw form drops the padding.
    const size_t pitch = ((24 * static_cast<size_t>(geometry.width) + 31) / 32) * 4;
    if (cb < pitch * geometry.height) return false;
    frame.bytes.resize(rowBytes * geometry.height);
    for (UINT32 y = 0; y < geometry.height; ++y) {
        // In a bottom-up buffer of 480 rows, the first row written is row 479.
        const UINT32 row = geometry.topDown ? y : geometry.height - 1 - y;
        std::memcpy(&frame.bytes[y * rowBytes], pData + row * pitch, rowBytes);
    }
    return true;
}

const char* PixFmtName(const FrameGeometry& geometry) {
    if (geometry.subtype == MFVideoFormat_NV12) return "nv12";
    if (geometry.subtype == MFVideoFormat_I420 || geometry.subtype == MFVideoFormat_IYUV) return "i420";
    return "bgr24";
}

// An unknown name leaves subtype as it was, so a caller's default survives.
bool SubtypeNamed(const char* name, GUID& subtype) {
    const std::string n = name;
    if (n == "nv12") subtype = MFVideoFormat_NV12;
    else if (n == "i420") subtype = MFVideoFormat_I420;
    else if (n == "bgr24") subtype = MFVideoFormat_RGB24;
    else return false;
    return true;
}

bool ToRaw(IMFSample* pSample, const FrameGeometry& geometry, RawFrame& frame) {
    ComPtr<IMFMediaBuffer> pBuffer;
    // A sample may hold several buffers; this joins them so that one pointer covers the frame.
    PIPELINE_CHECK(pSample->ConvertToContiguousBuffer(&pBuffer), "ConvertToContiguousBuffer");
    BYTE* pData = nullptr;
    DWORD cbCurrent = 0;
    PIPELINE_CHECK(pBuffer->Lock(&pData, nullptr, &cbCurrent), "locking a buffer");
    const bool complete = CopyRaw(pData, cbCurrent, geometry, frame);
    // Unlocked before the result is tested, so the short-buffer return does not leave it locked.
    pBuffer->Unlock();
    if (!complete) return Fail("a sample of " + std::to_string(cbCurrent) + " bytes, short of its frame");
    // Set to -1 beforehand, as 0 is a valid time stamp.
    frame.time = frame.duration = -1;
    pSample->GetSampleTime(&frame.time);
    pSample->GetSampleDuration(&frame.duration);
    return true;
}

bool WriteFrames(const std::wstring& path, const std::vector<RawFrame>& frames) {
    // Binary mode, since text mode would turn each 0x0A byte of pixel data into two bytes.
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return Fail("cannot create an output file");
    bool ok = true;
    for (const RawFrame& frame : frames)
        ok = ok && std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), file) == frame.bytes.size();
    // fclose stands first so that it runs even after a failed write, and its own result counts
    // because buffered data may fail to reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    return ok || Fail("cannot write an output file");
}

bool ReadFrames(const std::wstring& path, size_t frameBytes, std::vector<RawFrame>& frames) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return Fail("cannot open the expected frames");
    for (;;) {
        RawFrame frame;
        frame.bytes.resize(frameBytes);
        const size_t n = std::fread(frame.bytes.data(), 1, frameBytes, file);
        // A clean end falls on a frame boundary; an empty file gives no frames and still succeeds.
        // A partial frame is an error.
        if (n == 0) break;
        if (n != frameBytes) {
            std::fclose(file);
            return Fail("the expected frames end inside a frame");
        }
        frames.push_back(std::move(frame));
    }
    std::fclose(file);
    return true;
}

std::wstring WindowsPath(const char* path) {
    std::wstring result = L"Z:";
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* p = path; *p; ++p) result += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return result;
}

bool RunningOnWine(std::string* version) {
    using Fn = const char*(CDECL*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto pfn = ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))) : nullptr;
    // Elsewhere than on Wine the caller's string is left untouched.
    if (pfn && version) *version = pfn();
    return pfn != nullptr;
}

}  // namespace pipeline
