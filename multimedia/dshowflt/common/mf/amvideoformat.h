// Conversion of a Media Foundation video type into a DirectShow media-type
// structure with a VIDEOINFOHEADER or VIDEOINFOHEADER2 format block.
//
// The platform's MFInitAMMediaTypeFromMFMediaType is used wherever it works.
// Wine exports it as a stub that aborts the process, so there the block is
// built from the type's attributes instead.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <strmif.h>

namespace MediaFoundationSamples {

// Owns the format block (and the format object) of one AM_MEDIA_TYPE.
class AMMediaTypeOwner {
public:
    AMMediaTypeOwner() : m_mediaType() {}
    ~AMMediaTypeOwner() { Free(); }
    AMMediaTypeOwner(const AMMediaTypeOwner&) = delete;
    AMMediaTypeOwner& operator=(const AMMediaTypeOwner&) = delete;

    AM_MEDIA_TYPE* Get() { return &m_mediaType; }
    const AM_MEDIA_TYPE& operator*() const { return m_mediaType; }
    void Free();

private:
    AM_MEDIA_TYPE m_mediaType;
};

// As MFInitAMMediaTypeFromMFMediaType. `formatType` is FORMAT_VideoInfo,
// FORMAT_VideoInfo2 or GUID_NULL (let the function choose).
HRESULT InitAMMediaTypeFromMFMediaType(IMFMediaType* pType, REFGUID formatType, AM_MEDIA_TYPE* pAMType);

// The attribute-based conversion alone; exposed so that it can be compared
// with the platform's where the platform has one.
HRESULT BuildAMVideoType(IMFMediaType* pType, REFGUID formatType, AM_MEDIA_TYPE* pAMType);

// True where the process runs on Wine, whose mfplat lacks the conversion.
bool PlatformLacksAMConversion();

}  // namespace MediaFoundationSamples
