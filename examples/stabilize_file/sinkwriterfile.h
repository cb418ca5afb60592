// Encodes frames (any format the transform gives) into a video file with the platform's Sink Writer;
// the container follows the file's extension, the codec the options.
#pragma once

#include "frameoutput.h"
#include "options.h"

#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

class CSinkWriterFile : public IFrameOutput {
public:
    explicit CSinkWriterFile(OutputCodec codec) : m_codec(codec) {}
    HRESULT Open(const std::wstring& path, IMFMediaType* pFrameType) override;
    HRESULT Write(IMFSample* pFrame) override;
    HRESULT Finish() override;
    std::string Description() const override;

private:
    HRESULT CreateEncodedType(IMFMediaType* pFrameType, Microsoft::WRL::ComPtr<IMFMediaType>& pType) const;

    HRESULT Fail(HRESULT hr, const char* step);

    OutputCodec m_codec;
    Microsoft::WRL::ComPtr<IMFSinkWriter> m_pWriter;
    DWORD m_stream = 0;
    std::string m_failedStep;
    std::string m_format;  // of the frames, for the report
};
