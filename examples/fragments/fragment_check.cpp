// Runs the guide's fragments that the test platform can run against the
// registered transform, on synthetic frames: the identifiers and their
// values, finding and creating it three ways, configuring it (both
// interfaces, and the keys of the saved settings), streaming with drain, a
// format change and a seek, a topology node, and the Source Reader's own
// insertion on a clip. Exit 0 when each does what the guide says.
#include "fragments.h"

#include "qmfvstabilize.h"

#include <mfapi.h>
#include <mferror.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// CheckFormatChange works its expected size out from these: margins of 4 and 12 on each side must
// still leave a picture, here 56x24.
constexpr UINT32 kWidth = 64, kHeight = 48;
// In units of 100 ns, so about 33.3 ms, or 30 frames a second.
constexpr LONGLONG kFrameDuration = 333333;
// Relative to HKEY_CURRENT_USER. It has to be the key that SaveAttributes writes, or
// CheckSavedKeys finds nothing and CSavedSettings puts back the wrong place.
const wchar_t kSettingsKey[] = L"SOFTWARE\\Quorin Systems, Inc.\\MF\\Transforms\\VStabilize";

// Raised by Check alone and turned into the exit code by wmain.
int g_failures = 0;

// Only `ok` decides the outcome; `hr` is printed for the reader. A check that expects a refusal
// therefore prints "ok" beside a failure code. A failure is counted and the run goes on, so
// callers must themselves stop where later steps need the result.
void Check(bool ok, const std::string& what, HRESULT hr = S_OK) {
    std::printf("%s: %s (0x%08lX)\n", ok ? "ok" : "FAILED", what.c_str(), static_cast<unsigned long>(hr));
    if (!ok) ++g_failures;
}

// The saved settings of this user, put back when the check ends.
class CSavedSettings {
public:
    // Must be constructed before ConfigureStabilizer runs, since that overwrites the value. The
    // first call passes no buffer and only asks for the size; the second fills a blob of that
    // size.
    CSavedSettings() {
        DWORD cb = 0;
        m_bHad = RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Attributes", RRF_RT_REG_BINARY, nullptr, nullptr,
                              &cb) == ERROR_SUCCESS;
        m_blob.resize(cb);
        if (m_bHad)
            RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Attributes", RRF_RT_REG_BINARY, nullptr, m_blob.data(),
                         &cb);
    }
    // Where the user had no value, the one that ConfigureStabilizer saved is deleted, so that new
    // transforms do not start with the settings of this check.
    ~CSavedSettings() {
        if (m_bHad)
            RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Attributes", REG_BINARY, m_blob.data(),
                            static_cast<DWORD>(m_blob.size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Attributes");
    }

private:
    // Kept apart from the blob's size, so that a value that was present but empty is not taken for
    // an absent one.
    bool m_bHad = false;
    std::vector<BYTE> m_blob;
};

// A textured frame moved by (dx, dy): bottom-up RGB24 rows of padded pitch.
ComPtr<IMFSample> MakeFrame(int index, int dx, int dy) {
    // The same rounding as in SetStabilizerTypes, so the rows match the stride declared there. For
    // 64 pixels: 1536 bits, (1536 + 31) / 32 = 48, times 4 = 192 bytes, with no padding; 65 pixels
    // would give 196.
    const UINT32 pitch = ((24 * kWidth + 31) / 32) * 4;
    ComPtr<IMFMediaBuffer> pBuffer;
    ComPtr<IMFSample> pSample;
    if (FAILED(MFCreateMemoryBuffer(pitch * kHeight, &pBuffer)) || FAILED(MFCreateSample(&pSample))) return nullptr;
    BYTE* pData = nullptr;
    pBuffer->Lock(&pData, nullptr, nullptr);
    for (UINT32 y = 0; y < kHeight; ++y)
        for (UINT32 x = 0; x < pitch; ++x) {
            // x counts bytes, so x / 3 gives the three bytes of a pixel the same u, and the
            // picture is gray. Pixel x shows the pattern at x + dx: a dx of 2 moves the content
            // two pixels to the left.
            const int u = static_cast<int>(x / 3) + dx, v = static_cast<int>(y) + dy;
            // The u * v term keeps the pattern from being a plain ramp, on which different shifts
            // could look alike. The cast keeps the low byte: u = 1, v = 2 gives (37 + 182 + 2) * 7
            // = 1547, stored as 11.
            pData[y * pitch + x] = static_cast<BYTE>((u * 37 + v * 91 + (u * v) % 23) * 7);
        }
    pBuffer->Unlock();
    // A new memory buffer has a current length of 0, so without this the frame would count as
    // empty.
    pBuffer->SetCurrentLength(pitch * kHeight);
    pSample->AddBuffer(pBuffer.Get());
    // Frame 2 gets 666666. CheckStreaming compares the output with exactly these multiples.
    pSample->SetSampleTime(index * kFrameDuration);
    pSample->SetSampleDuration(kFrameDuration);
    return pSample;
}

// What the guide says of type filters: the transform registers without
// type lists, so an enumeration for RGB24 input leaves it out.
void CheckTypeFilterLeavesItOut() {
    const MFT_REGISTER_TYPE_INFO rgb24 = {MFMediaType_Video, MFVideoFormat_RGB24};
    IMFActivate** ppActivate = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT, &rgb24,
                           nullptr, &ppActivate, &count);
    bool listed = false;
    for (UINT32 i = 0; i < count; ++i) {
        GUID clsid = GUID_NULL;
        // An activation object without a CLSID attribute counts as another transform. The result
        // accumulates over the loop, which goes on after a match because each object still has to
        // be released.
        listed |= SUCCEEDED(ppActivate[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) && clsid == CLSID_QMFVStabilize;
        ppActivate[i]->Release();
    }
    // The caller owns the array as well as the objects in it, and frees it separately.
    CoTaskMemFree(ppActivate);
    // An empty list passes, but a failed enumeration does not: it would prove nothing about the
    // filter.
    Check(SUCCEEDED(hr) && !listed, "MFTEnumEx with an RGB24 input filter leaves the stabilizer out", hr);
}

// Each way has its own pointer and must both succeed and fill it. The three transforms are
// released on return; the later checks create their own.
void CheckFinding() {
    CheckTypeFilterLeavesItOut();
    ComPtr<IMFTransform> pByEnumeration, pByClsid, pFromDll;
    HRESULT hr = FindStabilizer(pByEnumeration);
    Check(SUCCEEDED(hr) && pByEnumeration, "FindStabilizer", hr);
    hr = CreateStabilizer(pByClsid);
    Check(SUCCEEDED(hr) && pByClsid, "CreateStabilizer", hr);
    hr = CreateStabilizerFromDll(L"QMFVStabilize.dll", pFromDll);
    Check(SUCCEEDED(hr) && pFromDll, "CreateStabilizerFromDll", hr);
}

// Every frame comes out, in order, with its own time stamp.
void CheckStreaming(IMFTransform* pStabilizer) {
    // Setting the types here lets the same check serve transforms with different settings:
    // RunChecks, CheckPreciseMode and CheckSimilarityModel all pass theirs in.
    HRESULT hr = SetStabilizerTypes(pStabilizer, kWidth, kHeight);
    Check(SUCCEEDED(hr), "SetStabilizerTypes", hr);
    std::vector<LONGLONG> times;
    const FrameSink collect = [&times](IMFSample* pSample) {
        // Stays -1 for a sample without a time stamp, which then fails the order test, as the
        // expected times start at 0.
        LONGLONG time = -1;
        pSample->GetSampleTime(&time);
        times.push_back(time);
        return S_OK;
    };
    const int frames = 30;
    // The shake stays within -2..2 on both axes and repeats every five frames: frame 0 is at (-2,
    // -2), frame 1 at (0, 1), frame 2 at (2, -1).
    for (int i = 0; i < frames && SUCCEEDED(hr); ++i)
        hr = FeedFrame(pStabilizer, MakeFrame(i, (i * 7) % 5 - 2, (i * 3) % 5 - 2).Get(), collect);
    Check(SUCCEEDED(hr), "FeedFrame", hr);
    // Only reported, not tested: how many frames are still held at this point depends on the
    // smoothing settings.
    const size_t beforeDrain = times.size();
    hr = EndStream(pStabilizer, collect);
    // The count is compared first, then each time until one differs. A dropped, repeated or
    // reordered frame fails; the last of the 30 must carry 29 * 333333 = 9666657.
    bool inOrder = times.size() == static_cast<size_t>(frames);
    for (size_t i = 0; inOrder && i < times.size(); ++i) inOrder = times[i] == static_cast<LONGLONG>(i) * kFrameDuration;
    Check(SUCCEEDED(hr) && inOrder,
          "EndStream: " + std::to_string(beforeDrain) + " frames before the drain, " + std::to_string(times.size()) +
              " in all, times in order",
          hr);
}

// A crop margin changed while streaming: the stream change is answered and
// frames of the new size follow.
void CheckFormatChange(IMFTransform* pStabilizer) {
    ComPtr<IQMFVStabilize> pSettings;
    pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings));
    // The size test below needs plain cropping in place of the crop and stretch that
    // ConfigureStabilizer chose. It is set before the types, so that the first output type already
    // takes it into account.
    pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    HRESULT hr = SetStabilizerTypes(pStabilizer, kWidth, kHeight);
    int frame = 0;
    const FrameSink ignore = [](IMFSample*) { return S_OK; };
    // Twenty frames are more than the 12 frames of delay, so output is flowing when the margin
    // changes. The counter runs on into the second loop, which keeps the time stamps rising.
    for (; frame < 20 && SUCCEEDED(hr); ++frame) hr = FeedFrame(pStabilizer, MakeFrame(frame, 0, frame % 3).Get(), ignore);
    // Down from 16. No type is set here: PullFrames, inside FeedFrame, meets the stream change and
    // calls TakeNewOutputType.
    pSettings->put_LeftRightCropMargin(4);
    for (; frame < 40 && SUCCEEDED(hr); ++frame) hr = FeedFrame(pStabilizer, MakeFrame(frame, 0, frame % 3).Get(), ignore);
    ComPtr<IMFMediaType> pOutput;
    UINT32 width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = pStabilizer->GetOutputCurrentType(0, &pOutput);
    if (SUCCEEDED(hr)) hr = MFGetAttributeSize(pOutput.Get(), MF_MT_FRAME_SIZE, &width, &height);
    // 64 - 8 = 56 by 48 - 24 = 24. The 12 is the top and bottom margin from ConfigureStabilizer,
    // so that must have run on this same transform.
    Check(SUCCEEDED(hr) && width == kWidth - 2 * 4 && height == kHeight - 2 * 12,
          "TakeNewOutputType: output " + std::to_string(width) + "x" + std::to_string(height), hr);
    // After the flush the time stamps may start again at 0. The media types stay set, so a frame
    // can follow at once.
    hr = Seek(pStabilizer);
    if (SUCCEEDED(hr)) hr = FeedFrame(pStabilizer, MakeFrame(0, 0, 0).Get(), ignore);
    Check(SUCCEEDED(hr), "Seek, then a frame", hr);
}

// Only the building of the graph is tested: the end nodes hold no stream or sink, and the topology
// is never resolved or played.
void CheckTopologyNode(IMFTransform* pStabilizer) {
    ComPtr<IMFTopology> pTopology;
    ComPtr<IMFTopologyNode> pSourceNode, pOutputNode;
    HRESULT hr = MFCreateTopology(&pTopology);
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &pSourceNode);
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &pOutputNode);
    if (SUCCEEDED(hr)) hr = pTopology->AddNode(pSourceNode.Get());
    if (SUCCEEDED(hr)) hr = pTopology->AddNode(pOutputNode.Get());
    if (SUCCEEDED(hr)) hr = AddStabilizerNode(pTopology.Get(), pSourceNode.Get(), pOutputNode.Get(), pStabilizer);
    WORD count = 0;
    if (SUCCEEDED(hr)) hr = pTopology->GetNodeCount(&count);
    // The source node, the output node, and the transform node that AddStabilizerNode creates and
    // adds itself.
    Check(SUCCEEDED(hr) && count == 3, "AddStabilizerNode", hr);
}

// Each value the guide states is the one the header defines, and the type
// library registered has the version the guide names.
void CheckIdentifiers() {
    for (size_t i = 0; i < kStabilizerIdentifierCount; ++i) {
        const StabilizerIdentifier& identifier = kStabilizerIdentifiers[i];
        GUID value = GUID_NULL;
        const HRESULT hr = CLSIDFromString(identifier.value, &value);
        Check(SUCCEEDED(hr) && value == *identifier.id, std::string("identifier ") + identifier.name, hr);
    }
    ComPtr<ITypeLib> pTypeLib;
    TLIBATTR* pAttributes = nullptr;
    // Asking for 1.0 also accepts a later minor version, so the version actually registered is
    // read from the library's attributes.
    HRESULT hr = LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 0, LOCALE_NEUTRAL, &pTypeLib);
    if (SUCCEEDED(hr)) hr = pTypeLib->GetLibAttr(&pAttributes);
    std::string version = "?";
    if (pAttributes) {
        version = std::to_string(pAttributes->wMajorVerNum) + "." + std::to_string(pAttributes->wMinorVerNum);
        // The attributes belong to the library and must go back through it while pTypeLib still
        // holds it.
        pTypeLib->ReleaseTLibAttr(pAttributes);
    }
    bool named = false;
    // Looks for text such as "type library 1.2)" in the names; the closing parenthesis keeps 1.2
    // from matching 1.20. If the library did not load, the version is still "?" and matches
    // nothing.
    for (size_t i = 0; i < kStabilizerIdentifierCount; ++i)
        named |= std::strstr(kStabilizerIdentifiers[i].name, ("type library " + version + ")").c_str()) != nullptr;
    Check(SUCCEEDED(hr) && named, "the registered type library is version " + version, hr);
}

// The settings keys of qmfvstabilize.h (defined by guids.cpp) read the saved
// settings of ConfigureStabilizer.
void CheckSavedKeys() {
    // Needs ConfigureStabilizer to have saved just before. If the value is missing the blob stays
    // empty, and the check fails because level and margin are never filled.
    DWORD cb = 0;
    std::vector<BYTE> blob;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Attributes", RRF_RT_REG_BINARY, nullptr, nullptr, &cb) ==
        ERROR_SUCCESS) {
        blob.resize(cb);
        RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"Attributes", RRF_RT_REG_BINARY, nullptr, blob.data(), &cb);
    }
    ComPtr<IMFAttributes> pSaved;
    // The 20 is only an initial capacity; the store grows as needed.
    HRESULT hr = MFCreateAttributes(&pSaved, 20);
    if (SUCCEEDED(hr)) hr = MFInitAttributesFromBlob(pSaved.Get(), blob.data(), static_cast<UINT32>(blob.size()));
    UINT32 level = 0, margin = 0;
    if (SUCCEEDED(hr)) hr = pSaved->GetUINT32(VSTAB_SMOOTHING_LEVEL, &level);
    if (SUCCEEDED(hr)) hr = pSaved->GetUINT32(VSTAB_LR_CROP_MARGIN, &margin);
    // Smoothing level 5 is stored as its 24 frames, and 16 is the left and right margin; both must
    // follow ConfigureStabilizer if it changes.
    Check(SUCCEEDED(hr) && level == 24 && margin == 16, "VSTAB_* keys read the saved settings", hr);
}

// Uses a transform of its own, so the mode does not carry over to the one that RunChecks shares
// among its checks.
void CheckPreciseMode() {
    ComPtr<IMFTransform> pStabilizer;
    HRESULT hr = CreateStabilizer(pStabilizer);
    if (SUCCEEDED(hr)) hr = UsePreciseMode(pStabilizer.Get());
    ComPtr<IQMFVStabilize2> pSettings2;
    if (SUCCEEDED(hr)) hr = pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings2));
    // The starting values are ones the test rejects, so a getter that writes nothing cannot pass.
    qmvstab_enumStabilizationMode mode = qmvstab_STABILIZATIONMODE_CLASSIC;
    long maxZoom = 0;
    if (SUCCEEDED(hr)) hr = pSettings2->get_StabilizationMode(&mode);
    if (SUCCEEDED(hr)) hr = pSettings2->get_MaxZoom(&maxZoom);
    Check(SUCCEEDED(hr) && mode == qmvstab_STABILIZATIONMODE_PRECISE && maxZoom == 110, "UsePreciseMode", hr);
    if (SUCCEEDED(hr)) CheckStreaming(pStabilizer.Get());
}

// Similarity on IQMFVStabilize3 reads as rotation through the older
// property, and the frames go through.
void CheckSimilarityModel() {
    ComPtr<IMFTransform> pStabilizer;
    HRESULT hr = CreateStabilizer(pStabilizer);
    if (SUCCEEDED(hr)) hr = UseSimilarityModel(pStabilizer.Get());
    ComPtr<IQMFVStabilize3> pSettings3;
    if (SUCCEEDED(hr)) hr = pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings3));
    qmvstab_enumMotionModel model = qmvstab_MOTIONMODEL_TRANSLATION;
    qmvstab_GlobalEstimationCoefficients coefficients = qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y;
    long rollingShutter = 0;
    if (SUCCEEDED(hr)) hr = pSettings3->get_MotionModel(&model);
    if (SUCCEEDED(hr)) hr = pSettings3->get_GlobalEstimationCoefficients(&coefficients);
    if (SUCCEEDED(hr)) hr = pSettings3->get_RollingShutter(&rollingShutter);
    Check(SUCCEEDED(hr) && model == qmvstab_MOTIONMODEL_SIMILARITY &&
              coefficients == qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA && rollingShutter == -1,
          "UseSimilarityModel", hr);
    // 101 is the first value above the accepted range of -1..100. Streaming follows the refused
    // call on the same transform.
    const HRESULT refused = SUCCEEDED(hr) ? pSettings3->put_RollingShutter(101) : hr;
    Check(refused == E_INVALIDARG, "RollingShutter 101 is refused", refused);
    if (SUCCEEDED(hr)) CheckStreaming(pStabilizer.Get());
}

// AddToSourceReader on a clip: where the reader has IMFSourceReaderEx the
// stabilizer's frames are read; where it has none (Wine 8) the fragment says
// so with E_NOINTERFACE before it touches anything.
void CheckSourceReader(const wchar_t* clip) {
    // A missing clip counts as a failure, so a run without an argument exits with 1.
    if (!clip) {
        Check(false, "AddToSourceReader: no clip given");
        return;
    }
    ComPtr<IMFAttributes> pAttributes;
    ComPtr<IMFSourceReader> pReader;
    ComPtr<IMFTransform> pStabilizer;
    HRESULT hr = MFCreateAttributes(&pAttributes, 1);
    // Has to be set before the reader is created, as it is read from the creation attributes.
    if (SUCCEEDED(hr)) hr = pAttributes->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, TRUE);
    if (SUCCEEDED(hr)) hr = MFCreateSourceReaderFromURL(clip, pAttributes.Get(), &pReader);
    if (SUCCEEDED(hr)) hr = CreateStabilizer(pStabilizer);
    if (FAILED(hr)) return Check(false, "a Source Reader for the clip", hr);
    ComPtr<IMFMediaType> pOutputType;
    // The result is judged only after the query below: E_NOINTERFACE is right for a reader without
    // IMFSourceReaderEx and a failure for one that has it.
    hr = AddToSourceReader(pReader.Get(), pStabilizer.Get(), pOutputType);
    ComPtr<IMFSourceReaderEx> pReaderEx;
    if (FAILED(pReader->QueryInterface(IID_PPV_ARGS(&pReaderEx)))) {
        Check(hr == E_NOINTERFACE, "AddToSourceReader: this platform's reader has no IMFSourceReaderEx", hr);
        return;
    }
    Check(SUCCEEDED(hr), "AddToSourceReader", hr);
    int frames = 0;
    // A successful read may bring no sample, for instance at the end of the stream, so only real
    // samples count. A read error ends the loop through hr and fails the check.
    for (; SUCCEEDED(hr);) {
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> pSample;
        hr = pReader->ReadSample(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, nullptr, &flags, &time,
                                 &pSample);
        if (pSample) ++frames;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    }
    Check(SUCCEEDED(hr) && frames > 0, "frames read through the stabilizer: " + std::to_string(frames), hr);
}

// The order matters: ConfigureStabilizer saves what CheckSavedKeys reads and sets the margin that
// CheckFormatChange expects. CheckFormatChange then leaves the shared transform with changed
// cropping.
void RunChecks(const wchar_t* clip) {
    CheckIdentifiers();
    CheckFinding();
    ComPtr<IMFTransform> pStabilizer;
    HRESULT hr = CreateStabilizer(pStabilizer);
    if (FAILED(hr)) return;
    ComPtr<IQMFVStabilize> pSettings;
    pStabilizer->QueryInterface(IID_PPV_ARGS(&pSettings));
    // A new transform starts with the user's saved settings, so without this the results could
    // depend on them.
    pSettings->ResetToDefaults();
    hr = ConfigureStabilizer(pStabilizer.Get());
    Check(SUCCEEDED(hr), "ConfigureStabilizer", hr);
    CheckSavedKeys();
    CheckStreaming(pStabilizer.Get());
    CheckFormatChange(pStabilizer.Get());
    CheckTopologyNode(pStabilizer.Get());
    CheckPreciseMode();
    CheckSimilarityModel();
    CheckSourceReader(clip);
}

}  // namespace

// fragment_check [CLIP]: CLIP, a video file, is read through AddToSourceReader.
int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION))) return 1;
    {
        // The inner block puts the settings back and ends every COM use of the checks before
        // MFShutdown and CoUninitialize.
        CSavedSettings saved;
        RunChecks(argc > 1 ? argv[1] : nullptr);
    }
    MFShutdown();
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}
