/*
 * Plays a clip through a media session, with the stabilizer between the source and a sample
 * grabber, and compares what arrives with frames read from a file. The grabber's callback appends
 * to a list guarded by a mutex, while the event loop polls the length of that list to tell a slow
 * session from a stalled one. Once the session has ended, stalled or failed, it is closed and the
 * source and sink are shut down, and only then are the frames compared by position.
 */
#include "mediasessionrun.h"

#include "pipelinesupport.h"

#include <mferror.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace pipeline {
namespace {

// {0efda2c0-2b69-4e2e-ab8d-46dcbff7d25d}: the grabber takes samples as they
// come instead of at their presentation time.
const GUID kSampleGrabberIgnoreClock = {0x0efda2c0, 0x2b69, 0x4e2e, {0xab, 0x8d, 0x46, 0xdc, 0xbf, 0xf7, 0xd2, 0x5d}};

// Without a new sample or session event for this long, the session stalls.
constexpr DWORD kStallMilliseconds = 5000;

// Copies every sample the grabber receives.
class CGrabber : public IMFSampleGrabberSinkCallback {
public:
    explicit CGrabber(const FrameGeometry& geometry) : m_geometry(geometry) {}

    // IMFSampleGrabberSinkCallback derives from IMFClockStateSink, which derives from IUnknown, so
    // one pointer answers all three identifiers.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFClockStateSink || riid == IID_IMFSampleGrabberSinkCallback) {
            *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_ref no longer exists after the delete.
        const ULONG count = --m_ref;
        if (count == 0) delete this;
        return count;
    }
    // The clock notifications need no action, as frames are recorded when they arrive; S_OK lets
    // the sink carry on.
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    STDMETHODIMP OnClockStop(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
    STDMETHODIMP OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
    STDMETHODIMP OnShutdown() override { return S_OK; }
    STDMETHODIMP OnProcessSample(REFGUID, DWORD, LONGLONG time, LONGLONG duration, const BYTE* pData,
                                 DWORD cb) override {
        RawFrame frame;
        frame.time = time;
        frame.duration = duration;
        // The copy is made before the lock is taken, so the polling loop waits only for the push.
        // A buffer too short for the frame leaves the bytes empty; the frame still counts and then
        // fails the comparison.
        CopyRaw(pData, cb, m_geometry, frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(std::move(frame));
        return S_OK;
    }

    std::vector<RawFrame> Frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, which stays valid after the grabber is released.
        return m_frames;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

private:
    // Private, so that outside code cannot delete the object or put it on the stack; it goes when
    // Release reaches zero.
    virtual ~CGrabber() = default;
    // The first reference belongs to the creator, RunMediaSession, which gives it back by hand.
    std::atomic<ULONG> m_ref{1};
    FrameGeometry m_geometry;
    std::mutex m_mutex;
    std::vector<RawFrame> m_frames;
};

bool OpenSource(const std::wstring& clip, ComPtr<IMFMediaSource>& pSource) {
    ComPtr<IMFSourceResolver> pResolver;
    PIPELINE_CHECK(MFCreateSourceResolver(&pResolver), "MFCreateSourceResolver");
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> pObject;
    // The resolver hands back a plain IUnknown; the query below turns it into a media source or
    // fails the step.
    PIPELINE_CHECK(pResolver->CreateObjectFromURL(clip.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type, &pObject),
                   "CreateObjectFromURL");
    PIPELINE_CHECK(pObject.As(&pSource), "the media source");
    return true;
}

// The first video stream selected, every other stream deselected.
bool SelectVideo(IMFPresentationDescriptor* pPresentation, ComPtr<IMFStreamDescriptor>& pVideo,
                 FrameGeometry& geometry) {
    DWORD count = 0;
    PIPELINE_CHECK(pPresentation->GetStreamDescriptorCount(&count), "GetStreamDescriptorCount");
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> pStream;
        PIPELINE_CHECK(pPresentation->GetStreamDescriptorByIndex(i, &selected, &pStream), "GetStreamDescriptorByIndex");
        ComPtr<IMFMediaTypeHandler> pHandler;
        GUID major = GUID_NULL;
        PIPELINE_CHECK(pStream->GetMediaTypeHandler(&pHandler), "GetMediaTypeHandler");
        PIPELINE_CHECK(pHandler->GetMajorType(&major), "GetMajorType");
        // Once pVideo is set, later video streams take the other branch: of audio, video, video
        // only index 1 stays selected.
        if (major == MFMediaType_Video && !pVideo) {
            pVideo = pStream;
            pPresentation->SelectStream(i);
            ComPtr<IMFMediaType> pType;
            // Only the first type listed is looked at; it supplies the frame size and row order
            // used for the whole run.
            PIPELINE_CHECK(pHandler->GetMediaTypeByIndex(0, &pType), "the video stream's type");
            if (!GeometryOf(pType.Get(), geometry)) return false;
        } else {
            pPresentation->DeselectStream(i);
        }
    }
    return pVideo ? true : Fail("the clip has no video stream");
}

bool AddNode(IMFTopology* pTopology, MF_TOPOLOGY_TYPE type, ComPtr<IMFTopologyNode>& pNode) {
    PIPELINE_CHECK(MFCreateTopologyNode(type, &pNode), "MFCreateTopologyNode");
    PIPELINE_CHECK(pTopology->AddNode(pNode.Get()), "AddNode");
    return true;
}

bool BuildTopology(IMFMediaSource* pSource, IMFPresentationDescriptor* pPresentation, IMFStreamDescriptor* pVideo,
                   IMFTransform* pStabilizer, IMFActivate* pSink, ComPtr<IMFTopology>& pTopology) {
    PIPELINE_CHECK(MFCreateTopology(&pTopology), "MFCreateTopology");
    // The topology is partial: it names source, transform and sink, and the session's topology
    // loader adds what is needed between them, such as a decoder.
    ComPtr<IMFTopologyNode> pSourceNode, pTransformNode, pOutputNode;
    if (!AddNode(pTopology.Get(), MF_TOPOLOGY_SOURCESTREAM_NODE, pSourceNode) ||
        !AddNode(pTopology.Get(), MF_TOPOLOGY_TRANSFORM_NODE, pTransformNode) ||
        !AddNode(pTopology.Get(), MF_TOPOLOGY_OUTPUT_NODE, pOutputNode))
        return false;
    // A source stream node needs all three attributes: the source, its presentation descriptor and
    // the descriptor of the stream.
    PIPELINE_CHECK(pSourceNode->SetUnknown(MF_TOPONODE_SOURCE, pSource), "MF_TOPONODE_SOURCE");
    PIPELINE_CHECK(pSourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pPresentation),
                   "MF_TOPONODE_PRESENTATION_DESCRIPTOR");
    PIPELINE_CHECK(pSourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, pVideo), "MF_TOPONODE_STREAM_DESCRIPTOR");
    // The node holds the transform itself: the session refuses activation objects here.
    PIPELINE_CHECK(pTransformNode->SetObject(pStabilizer), "the transform node's object");
    PIPELINE_CHECK(pOutputNode->SetObject(pSink), "the output node's object");
    PIPELINE_CHECK(pSourceNode->ConnectOutput(0, pTransformNode.Get(), 0), "connecting the source");
    PIPELINE_CHECK(pTransformNode->ConnectOutput(0, pOutputNode.Get(), 0), "connecting the transform");
    return true;
}

// Stalled is not yet a failure: CheckDelivered decides whether the platform allows it. Failed ends
// the run without a comparison.
enum class Outcome { Ended, Stalled, Failed };

// Session events until the end, an error, or no progress for a while.
Outcome RunUntilEnd(IMFMediaSession* pSession, CGrabber* pGrabber) {
    DWORD lastProgress = GetTickCount();
    size_t lastCount = 0;
    for (;;) {
        ComPtr<IMFMediaEvent> pEvent;
        // The call must not block: a stalled session sends no event, and a waiting GetEvent would
        // never let the loop look at the grabber.
        const HRESULT hr = pSession->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent);
        if (hr == MF_E_NO_EVENTS_AVAILABLE) {
            const size_t count = pGrabber->Count();
            if (count != lastCount) {
                lastCount = count;
                lastProgress = GetTickCount();
            }
            // The unsigned difference holds when the tick count wraps: from 0xFFFFFF00 to 0x100 is
            // 0x200, or 512 milliseconds.
            if (GetTickCount() - lastProgress > kStallMilliseconds) return Outcome::Stalled;
            Sleep(10);
            continue;
        }
        if (FAILED(hr)) {
            Fail("IMFMediaSession::GetEvent", hr);
            return Outcome::Failed;
        }
        // An event counts as progress too, so the time before the first frame, with its topology
        // events, does not pass for a stall while events keep coming.
        lastProgress = GetTickCount();
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        pEvent->GetType(&type);
        pEvent->GetStatus(&status);
        // The session works asynchronously: GetEvent can succeed and yet deliver the failure of an
        // earlier request in the event's status.
        if (FAILED(status)) {
            Fail("session event " + std::to_string(type), status);
            return Outcome::Failed;
        }
        if (type == MESessionEnded) return Outcome::Ended;
        if (type == MESessionTopologyStatus) {
            UINT32 topologyStatus = 0;
            pEvent->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &topologyStatus);
            // SetTopology returns before the topology is resolved, so playback starts from this
            // event and not right after that call.
            if (topologyStatus == MF_TOPOSTATUS_READY) {
                PROPVARIANT start;
                // An empty PROPVARIANT starts from the current position, which for a session not
                // yet played is the beginning.
                PropVariantInit(&start);
                const HRESULT hrStart = pSession->Start(&GUID_NULL, &start);
                if (FAILED(hrStart)) {
                    Fail("IMFMediaSession::Start", hrStart);
                    return Outcome::Failed;
                }
            }
        }
    }
}

void CloseSession(IMFMediaSession* pSession) {
    // Close only begins the closing. The loop discards events until MESessionClosed comes or five
    // seconds have passed, so a hung session cannot hang the test.
    if (SUCCEEDED(pSession->Close())) {
        for (DWORD start = GetTickCount(); GetTickCount() - start < kStallMilliseconds;) {
            ComPtr<IMFMediaEvent> pEvent;
            if (pSession->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent) != S_OK) {
                Sleep(10);
                continue;
            }
            MediaEventType type = MEUnknown;
            pEvent->GetType(&type);
            if (type == MESessionClosed) break;
        }
    }
    // Called even if Close failed or timed out, so that the session lets go of its resources.
    pSession->Shutdown();
}

// Every frame delivered must be the engine's frame of its position with the
// time stamps of the source; the platform decides how many arrive.
bool CheckDelivered(const std::vector<RawFrame>& delivered, const std::vector<RawFrame>& expected, Outcome outcome,
                    int window) {
    for (size_t i = 0; i < delivered.size(); ++i) {
        // Tested before expected[i] is read, which would otherwise go past the end.
        if (i >= expected.size()) return Fail("more frames delivered than the clip has");
        // Comparing by index means that a frame lost in the middle shows up as a difference,
        // unless neighbouring frames are equal; only a loss at the end gets through to the count
        // below.
        if (delivered[i].bytes != expected[i].bytes)
            return Fail("delivered frame " + std::to_string(i) + " differs from the native engine's");
        if (i > 0 && delivered[i].time <= delivered[i - 1].time)
            return Fail("delivered frame " + std::to_string(i) + " is not later than the one before");
    }
    const size_t all = expected.size();
    std::string wine;
    const bool onWine = RunningOnWine(&wine);
    // Reached only when the loop found no difference, so the line may say byte-identical. Off Wine
    // the version string stays empty and adds nothing.
    std::printf("media session, window %d: %s, %zu of %zu frames delivered, byte-identical%s%s\n", window,
                outcome == Outcome::Ended ? "ended" : "stalled", delivered.size(), all,
                onWine ? "; Wine " : "", wine.c_str());
    if (outcome == Outcome::Ended && delivered.size() == all) return true;
    // Wine 8's session asks the transform's upstream for one sample per
    // sink request and stops feeding a transform that answers "need more
    // input", so one holding more than a few frames stalls; after the drain
    // it collects one frame and ends the stream, which loses the last frame.
    // Where that is the platform, less is allowed; elsewhere it is a fault.
    const bool wine8 = onWine && wine.rfind("8.", 0) == 0;
    if (!wine8) return Fail("the session did not deliver every frame");
    // Adding one on the left avoids an unsigned underflow when no frame is expected. Of 100
    // frames, 99 pass and 98 fail. Larger windows on Wine 8 pass with fewer frames or a stall,
    // since the contents were compared above.
    if (window <= 4 && (outcome != Outcome::Ended || delivered.size() + 1 < all))
        return Fail("with window 4 Wine's session runs to the end and loses no more than the last frame");
    return true;
}

}  // namespace

bool RunMediaSession(const std::wstring& clip, int window, const std::wstring& expectedPath, const GUID& sinkSubtype) {
    ComPtr<IMFMediaSource> pSource;
    if (!OpenSource(clip, pSource)) return false;
    ComPtr<IMFPresentationDescriptor> pPresentation;
    PIPELINE_CHECK(pSource->CreatePresentationDescriptor(&pPresentation), "CreatePresentationDescriptor");
    ComPtr<IMFStreamDescriptor> pVideo;
    FrameGeometry geometry;
    if (!SelectVideo(pPresentation.Get(), pVideo, geometry)) return false;
    // The grabber takes the sink's subtype, in the raw form of its frames.
    geometry.subtype = sinkSubtype;
    if (sinkSubtype != MFVideoFormat_RGB24) geometry.topDown = true;
    std::vector<RawFrame> expected;
    // Read before the session is built, so a missing or truncated file fails without playing the
    // clip. The frame size depends on the subtype set above.
    if (!ReadFrames(expectedPath, RawFrameBytes(geometry), expected)) return false;

    ComPtr<IMFTransform> pStabilizer;
    if (!CreateStabilizer(window, pStabilizer)) return false;
    ComPtr<IMFMediaType> pSinkType;
    PIPELINE_CHECK(MFCreateMediaType(&pSinkType), "MFCreateMediaType");
    pSinkType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pSinkType->SetGUID(MF_MT_SUBTYPE, sinkSubtype);
    MFSetAttributeSize(pSinkType.Get(), MF_MT_FRAME_SIZE, geometry.width, geometry.height);
    // Starts with one reference held here, which both the failure branch and the end of the
    // function must release.
    CGrabber* pGrabber = new CGrabber(geometry);
    ComPtr<IMFActivate> pSink;
    const HRESULT hrSink = MFCreateSampleGrabberSinkActivate(pSinkType.Get(), pGrabber, &pSink);
    if (FAILED(hrSink)) {
        pGrabber->Release();
        return Fail("MFCreateSampleGrabberSinkActivate", hrSink);
    }
    // Has to be set before the session activates the sink from this object.
    pSink->SetUINT32(kSampleGrabberIgnoreClock, TRUE);

    ComPtr<IMFTopology> pTopology;
    ComPtr<IMFMediaSession> pSession;
    // From here on a failure only clears ok, and later steps are skipped, so that the shutdown
    // calls below run in either case.
    bool ok = BuildTopology(pSource.Get(), pPresentation.Get(), pVideo.Get(), pStabilizer.Get(), pSink.Get(), pTopology);
    ok = ok && SUCCEEDED(MFCreateMediaSession(nullptr, &pSession));
    ok = ok && SUCCEEDED(pSession->SetTopology(0, pTopology.Get()));
    const Outcome outcome = ok ? RunUntilEnd(pSession.Get(), pGrabber) : Outcome::Failed;
    if (pSession) CloseSession(pSession.Get());
    // Whoever creates a media source must shut it down; releasing the pointer is not enough. It
    // comes after the session is closed, which is still using the source until then.
    pSource->Shutdown();
    pSink->ShutdownObject();
    const std::vector<RawFrame> delivered = pGrabber->Frames();
    pGrabber->Release();
    // A setup failure gets its message here, while RunUntilEnd has already printed its own before
    // returning Failed.
    if (!ok) return Fail("setting up the session");
    if (outcome == Outcome::Failed) return false;
    return CheckDelivered(delivered, expected, outcome, window);
}

}  // namespace pipeline
