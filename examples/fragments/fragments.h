// The code fragments that docs/using-the-transform.md quotes. Each function
// is compiled by the cross build, and fragment_check.exe runs those that the
// test platform (Wine) can run, so the guide's code cannot rot.
#pragma once

#include <mfidl.h>
#include <mfreadwrite.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstddef>
#include <functional>

using Microsoft::WRL::ComPtr;
using FrameSink = std::function<HRESULT(IMFSample*)>;

// identifiers.cpp
struct StabilizerIdentifier {
    // Printed by CheckIdentifiers, which also searches it for the type library's version.
    const char* name;
    const GUID* id;
    // The braced form that CLSIDFromString parses.
    const wchar_t* value;
};
// Declared without a bound, so loops over it need kStabilizerIdentifierCount.
extern const StabilizerIdentifier kStabilizerIdentifiers[];
extern const size_t kStabilizerIdentifierCount;

// finding.cpp
HRESULT FindStabilizer(ComPtr<IMFTransform>& pStabilizer);
HRESULT CreateStabilizer(ComPtr<IMFTransform>& pStabilizer);
HRESULT CreateStabilizerFromDll(const wchar_t* dllPath, ComPtr<IMFTransform>& pStabilizer);

// streaming.cpp
HRESULT SetStabilizerTypes(IMFTransform* pStabilizer, UINT32 width, UINT32 height);
// Needs the types set first. It empties the transform after each frame, so that the next
// ProcessInput is accepted.
HRESULT FeedFrame(IMFTransform* pStabilizer, IMFSample* pRgb24Frame, const FrameSink& deliver);
// `deliver` may run not at all, or several times; a failure it returns stops the loop and is
// passed on.
HRESULT PullFrames(IMFTransform* pStabilizer, const FrameSink& deliver);
HRESULT TakeNewOutputType(IMFTransform* pStabilizer);
HRESULT EndStream(IMFTransform* pStabilizer, const FrameSink& deliver);
// The types survive, so FeedFrame may follow directly.
HRESULT Seek(IMFTransform* pStabilizer);

// hosts.cpp
HRESULT RequestRgb24(IMFSourceReader* pReader);
// *pSubtype is written only on success.
HRESULT RequestDecoderFormat(IMFSourceReader* pReader, GUID* pSubtype);
HRESULT AddToSourceReader(IMFSourceReader* pReader, IMFTransform* pStabilizer, ComPtr<IMFMediaType>& pOutputType);
HRESULT AddStabilizerNode(IMFTopology* pTopology, IMFTopologyNode* pUpstream, IMFTopologyNode* pDownstream,
                          IMFTransform* pStabilizer);
// The engine comes as IUnknown and is queried inside, so this header needs no Media Engine
// declarations.
HRESULT InsertIntoMediaEngine(IUnknown* pMediaEngine, IMFTransform* pStabilizer);
HRESULT AddToCapturePreview(IUnknown* pCaptureEngine, IMFTransform* pStabilizer);

// settings.cpp
HRESULT ConfigureStabilizer(IMFTransform* pStabilizer);
HRESULT UsePreciseMode(IMFTransform* pStabilizer);
HRESULT UseSimilarityModel(IMFTransform* pStabilizer);
HRESULT ShowStabilizerPages(HWND hwndOwner, IMFTransform* pStabilizer);
