// Where stabilized frames go: a video file through the Sink Writer, or a
// raw frame file.
#pragma once

#include <mfobjects.h>

#include <string>

class IFrameOutput {
public:
    virtual ~IFrameOutput() = default;
    // `pType` describes the frames that Write will get.
    virtual HRESULT Open(const std::wstring& path, IMFMediaType* pType) = 0;
    virtual HRESULT Write(IMFSample* pFrame) = 0;
    virtual HRESULT Finish() = 0;
    // What was written, for the report.
    virtual std::string Description() const = 0;
};
