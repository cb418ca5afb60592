// A minimal Media Foundation host for the stabilizer transform: finds it by
// enumeration, negotiates RGB24 frames, applies settings through
// IQMFVStabilize and streams frames through it, drain included.
#pragma once

#include "rawoptions.h"

#include <mftransform.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

struct IQMFVStabilize;

class CTransformHost {
public:
    // Frames go to `out` as stream pictures: top-down rows, no padding.
    explicit CTransformHost(std::FILE* out) : m_out(out) {}

    // MFTEnumEx in the video-effect category, then activation of the entry
    // whose class identifier is the stabilizer's.
    HRESULT Create();
    HRESULT ApplySettings(const RawOptions& options);
    HRESULT Negotiate(int width, int height);
    HRESULT BeginStream();
    // One stream picture (3 * width * height bytes) in; every frame the
    // transform has ready out.
    HRESULT Feed(const unsigned char* picture, LONGLONG time, LONGLONG duration);
    // End of stream; with `drain`, the frames still held come out too.
    HRESULT EndStream(bool drain);

    int FramesOut() const { return m_nFramesOut; }
    // Why the last failing call failed, for the user.
    const std::string& LastError() const { return m_lastError; }

private:
    HRESULT Fail(HRESULT hr, const std::string& what);
    HRESULT PullOutputs();
    HRESULT RenegotiateOutput();
    HRESULT ReadOutputSize();
    HRESULT WriteOutput(IMFSample* pSample);
    HRESULT CheckTimeStamp(IMFSample* pSample);

    std::FILE* m_out;
    Microsoft::WRL::ComPtr<IMFTransform> m_pTransform;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nOutputWidth = 0;
    int m_nOutputHeight = 0;
    DWORD m_cbOutputBuffer = 0;
    std::vector<unsigned char> m_picture;
    std::vector<LONGLONG> m_inputTimes;  // of every frame fed, in order
    int m_nFramesOut = 0;
    std::string m_lastError;
};
