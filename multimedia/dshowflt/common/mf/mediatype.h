// Thin owners of a Media Foundation media type: MediaType holds one
// reference, VideoType reads single video attributes from it.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

namespace MediaFoundationSamples {

class MediaType {
public:
    MediaType() = default;
    // Takes a reference of its own on `pType` (which may be null).
    explicit MediaType(IMFMediaType* pType) : m_pType(pType) {}
    virtual ~MediaType() = default;

    bool IsValid() const { return m_pType != nullptr; }
    IMFMediaType* Get() const { return m_pType.Get(); }

    HRESULT GetMajorType(GUID* pGuid) const;
    HRESULT GetSubType(GUID* pGuid) const;

protected:
    Microsoft::WRL::ComPtr<IMFMediaType> m_pType;
};

class VideoType : public MediaType {
public:
    using MediaType::MediaType;

    // MF_MT_FRAME_SIZE: width in the upper, height in the lower 32 bits.
    HRESULT GetFrameDimensions(UINT32* pWidth, UINT32* pHeight) const;
    // MF_MT_SAMPLE_SIZE.
    HRESULT GetSampleSize(UINT32* pSize) const;
};

}  // namespace MediaFoundationSamples
