// Random but reproducible call sequences through the built DLL: types set,
// cleared and changed mid-stream, malformed samples, messages in any order,
// flush, drain, end of stream, settings changed from another thread. After
// every call its result must be one the operation documents, and the
// transform's status must agree with a model of what it accepted. At the end
// of each sequence nothing may be left: no sample held, no object alive.
//
// A failure prints its seed; QMVSTAB_SEQUENCE_SEED=<seed> runs that one alone.
#include "hostile_support.h"
#include "transform_test_support.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using transformtest::ComPtr;
using transformtest::ImageLength;
using transformtest::MakeSample;
using transformtest::MakeType;

// The seeds run from 1 up to this number, one sequence for each.
constexpr int kSequences = 3000;
constexpr int kCallsPerSequence = 100;

// What the sequences reached, over all of them.
struct Tally {
    int framesOut = 0;
    int formatChanges = 0;
    int drainsEnded = 0;
};
// Added to by Sequence::Output on the test's own thread alone, so plain integers are enough; it
// outlives the single sequences.
Tally g_tally;

// Runs jobs on a thread of its own, one at a time, each to its end: the
// settings change on another thread, yet the sequence stays reproducible.
class OtherThread {
public:
    OtherThread() : m_thread([this] { Loop(); }) {}
    // The job that Run puts in place of a null one sets m_stop on the thread itself, so Loop
    // leaves right after it and the join returns.
    ~OtherThread() {
        Run(nullptr);
        m_thread.join();
    }
    // A null job ends the thread.
    void Run(std::function<void()> job) {
        // Returns only when the job has ended, so a job may capture the caller's locals by
        // reference. Loop holds m_mutex while the job runs, so a job that called Run itself would
        // deadlock.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = job ? std::move(job) : std::function<void()>([this] { m_stop = true; });
        m_pending = true;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return !m_pending; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            // The predicate covers a job posted before the thread got this far: m_pending is then
            // already true and no wake-up is needed.
            m_wake.wait(lock, [this] { return m_pending; });
            m_job();
            m_pending = false;
            // One condition variable serves both directions; each side waits on its own value of
            // m_pending, so a wake-up meant for the other does no harm.
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    bool m_pending = false;
    bool m_stop = false;
    // Declared last so that the mutex, the condition variable and the flags are constructed before
    // Loop starts to use them.
    std::thread m_thread;
};

// What the transform has accepted, as far as a host can know it.
struct Model {
    bool inputType = false;
    bool outputType = false;
    // Clearing the input type leaves these as they were: later samples and output types are still
    // built from the old size, and only inputType says that none is set.
    UINT32 width = 0, height = 0;  // of the last input type taken
    // Whether a sample is held: 0 no, 1 yes, -1 unknown until a call shows it
    // (a ProcessOutput may hand out a frame the engine held before a restart
    // and keep the sample).
    int held = 0;
    int draining = 0;  // 0 no, 1 yes, -1 unknown until the status says
    // Settings were changed in this sequence: a format change may be
    // pending, before which the frames the engine holds come out.
    bool settingsChanged = false;
    bool streaming = false;
    // A flush or a new type does not empty this set, so it can tell only that a time was once
    // taken, not that its frame is still due.
    std::set<LONGLONG> times;  // of the samples taken
    LONGLONG lastOutputTime = -1;
};

struct SizeChoice {
    UINT32 width, height;
};
const SizeChoice kSizes[] = {{8, 8}, {16, 12}, {31, 17}, {33, 25}, {64, 48}};

// The last value is no named message. ProcessMessage must still answer S_OK to it, and it leaves
// the model alone through the default case of Message.
const MFT_MESSAGE_TYPE kMessages[] = {
    MFT_MESSAGE_COMMAND_FLUSH,          MFT_MESSAGE_COMMAND_DRAIN,       MFT_MESSAGE_SET_D3D_MANAGER,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_END_STREAMING, MFT_MESSAGE_NOTIFY_END_OF_STREAM,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM, static_cast<MFT_MESSAGE_TYPE>(0x12345)};

// One seeded run. Each operation draws its arguments, makes the call, logs it, compares the result
// with m_model and then brings the model up to date. All draws come from m_random, so a seed
// repeats its sequence; the standard leaves the mapping of std::uniform_int_distribution to the
// library, so that holds for one standard library, not across different ones.
class Sequence {
public:
    Sequence(unsigned seed, OtherThread& other) : m_random(seed), m_other(other) {}

    // Empty when the sequence kept every rule; else what broke and the calls.
    std::string Run() {
        m_pTransform = transformtest::CreateTransform();
        if (!m_pTransform || FAILED(m_pTransform.As(&m_pSettings))) return "no transform";
        m_pSettings->ResetToDefaults();
        m_pSettings->put_PathSmoothingLevel(Pick({4, 8}) == 4 ? qmvstab_PATHSMOOTHINGLEVEL_1
                                                               : qmvstab_PATHSMOOTHINGLEVEL_2);
        // Repeated entries are weights: of 14 entries 4 are Input and 5 are Output, so about two
        // calls in three move samples, and each other operation comes up once in 14 calls on
        // average.
        static void (Sequence::*const kOperations[])() = {
            &Sequence::SetInput, &Sequence::SetOutput, &Sequence::Input,    &Sequence::Input,
            &Sequence::Input,    &Sequence::Input,     &Sequence::Output,   &Sequence::Output,
            &Sequence::Output,   &Sequence::Output,    &Sequence::Output,   &Sequence::Message,
            &Sequence::Settings, &Sequence::ReadTypes,
        };
        for (int call = 0; call < kCallsPerSequence && m_problem.empty(); ++call) {
            (this->*kOperations[Pick(ARRAYSIZE(kOperations))])();
            // Besides checking, this settles states the last call left at -1, so the next
            // operation mostly starts from a known model.
            if (m_problem.empty()) CheckStatus();
        }
        if (m_problem.empty()) CheckNothingLeft();
        if (m_problem.empty()) return "";
        std::ostringstream text;
        text << m_problem << "\ncalls:";
        for (const std::string& entry : m_log) text << "\n  " << entry;
        return text.str();
    }

private:
    // The count must be at least 1; 0 would wrap to the largest size_t and index far outside the
    // table.
    size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }
    // A value listed more than once is drawn more often: {0, 0, 1, 2, 3, 4, 5, 6} gives 0 in two
    // of eight draws.
    int Pick(std::initializer_list<int> values) { return values.begin()[Pick(values.size())]; }

    void Log(const std::string& call, HRESULT hr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        m_log.push_back(call + " -> " + code);
    }
    void Problem(const std::string& text) {
        // Only the first problem is kept, since an operation goes on after a failed check and what
        // it reports next may just follow from the first.
        if (m_problem.empty()) m_problem = text;
    }
    void Expect(bool condition, const std::string& text) {
        if (!condition) Problem(text);
    }
    void ExpectOneOf(HRESULT hr, std::initializer_list<HRESULT> allowed, const std::string& call) {
        for (HRESULT code : allowed)
            if (hr == code) return;
        Problem(call + ": undocumented result");
    }

    // Every sample built for a call is kept, refused ones too, so that CheckNothingLeft can count
    // the references to each at the end.
    ComPtr<IMFSample> Keep(ComPtr<IMFSample> pSample) {
        m_samples.push_back(pSample);
        return pSample;
    }

    // -- types ------------------------------------------------------------

    void SetInput() {
        const SizeChoice size = kSizes[Pick(ARRAYSIZE(kSizes))];
        // The number is also the index into kKinds. Kind 2 builds no type, so pType stays null and
        // the call clears the input type.
        const int kind = Pick({0, 0, 1, 2, 3, 4, 5, 6});
        ComPtr<IMFMediaType> pType;
        const char* const kKinds[] = {"valid",        "valid, test only", "null", "without a frame size",
                                      "zero width",   "width 16385",      "RGB555"};
        if (kind == 0 || kind == 1) pType = MakeType(size.width, size.height);
        if (kind == 3) pType = MakeType(size.width, size.height, MFVideoFormat_RGB24, MFMediaType_Video, false);
        if (kind == 4) pType = MakeType(0, size.height);
        if (kind == 5) pType = MakeType(16385, size.height);
        if (kind == 6) pType = MakeType(size.width, size.height, MFVideoFormat_RGB555);
        const HRESULT hr = m_pTransform->SetInputType(0, pType.Get(), kind == 1 ? MFT_SET_TYPE_TEST_ONLY : 0);
        const std::string call = std::string("SetInputType(") + kKinds[kind] + " " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + ")";
        Log(call, hr);
        // Settles an unknown held state before the checks below rely on it: the "while processing"
        // refusal shows a held sample, and another answer shows none. A null type says nothing
        // here, because clearing must succeed either way.
        if (kind != 2 && m_model.held == -1) m_model.held = hr == MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
        if (kind == 2) {
            Expect(hr == S_OK, call + ": clearing must succeed");
            // The held state is not touched: clearing the type does not let go of the sample, and
            // CheckStatus goes on expecting a busy transform.
            m_model.inputType = false;
        } else if (m_model.held == 1) {
            // Tested before the malformed kinds because the held sample takes precedence: a type
            // of zero width must get this code while a sample is held, and MF_E_INVALIDMEDIATYPE
            // otherwise.
            Expect(hr == MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING, call + ": changed while holding");
        } else if (kind >= 3) {
            Expect(hr == MF_E_INVALIDMEDIATYPE, call + ": must be refused");
        } else {
            Expect(hr == S_OK, call + ": must be taken");
            // A test-only call must give the same answer but change nothing. A real one leaves
            // outputType alone, so ReadTypes expects an output type set earlier to be still there.
            if (kind == 0) {
                m_model.inputType = true;
                m_model.width = size.width;
                m_model.height = size.height;
                m_model.draining = 0;  // the engine and its queue start again
            }
        }
    }

    void SetOutput() {
        const int kind = Pick({0, 0, 0, 1, 2, 3, 4});
        const char* const kKinds[] = {"offered", "of the input size", "null", "of another size", "RGB555"};
        ComPtr<IMFMediaType> pType;
        HRESULT hrOffer = S_OK;
        if (kind == 0) hrOffer = m_pTransform->GetOutputAvailableType(0, 0, &pType);
        if (kind == 1) pType = MakeType(m_model.width, m_model.height);
        if (kind == 3) pType = MakeType(m_model.width + 2, m_model.height);
        if (kind == 4) pType = MakeType(m_model.width, m_model.height, MFVideoFormat_RGB555);
        if (kind == 0) {
            Log("GetOutputAvailableType", hrOffer);
            // An offer must exist exactly when an input type is set. Without one there is nothing
            // to pass on, and the operation ends below.
            Expect(m_model.inputType ? hrOffer == S_OK : hrOffer == MF_E_TRANSFORM_TYPE_NOT_SET,
                   "GetOutputAvailableType: offer does not match the input type's presence");
            if (FAILED(hrOffer)) return;
        }
        const HRESULT hr = m_pTransform->SetOutputType(0, pType.Get(), 0);
        const std::string call = std::string("SetOutputType(") + kKinds[kind] + ")";
        Log(call, hr);
        // The model does not foretell whether a given size is taken, so the result only has to be
        // one of these; the checks that follow narrow it for the kinds where more is known.
        ExpectOneOf(hr, {S_OK, MF_E_INVALIDMEDIATYPE, MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING}, call);
        if (kind == 2) Expect(hr == S_OK, call + ": clearing must succeed");
        if (kind == 4) Expect(FAILED(hr), call + ": another subtype must be refused");
        if (m_model.held == 0)
            Expect(hr != MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING, call + ": nothing is held");
        // The refusal proves a held sample, which settles -1. Success is not read as proof of the
        // opposite, and the state then stays unknown.
        if (hr == MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING) m_model.held = 1;
        if (hr == S_OK) m_model.outputType = kind != 2;
    }

    void ReadTypes() {
        ComPtr<IMFMediaType> pInput, pOutput;
        const HRESULT hrIn = m_pTransform->GetInputCurrentType(0, &pInput);
        const HRESULT hrOut = m_pTransform->GetOutputCurrentType(0, &pOutput);
        Log("GetInputCurrentType", hrIn);
        Log("GetOutputCurrentType", hrOut);
        Expect(hrIn == (m_model.inputType ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET), "GetInputCurrentType disagrees");
        Expect(hrOut == (m_model.outputType ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET), "GetOutputCurrentType disagrees");
        MFT_OUTPUT_STREAM_INFO info = {};
        const HRESULT hrInfo = m_pTransform->GetOutputStreamInfo(0, &info);
        Log("GetOutputStreamInfo", hrInfo);
        // With no input type the size must be 0, even though the model still remembers the last
        // width and height.
        const DWORD expected = m_model.inputType ? ImageLength(m_model.width, m_model.height) : 0;
        Expect(hrInfo == S_OK && info.cbSize == expected, "GetOutputStreamInfo: wrong size");
    }

    // -- samples ----------------------------------------------------------

    void Input() {
        const int kind = Pick({0, 0, 0, 0, 1, 2, 3, 4, 5, 6});
        const char* const kKinds[] = {"good", "without buffer", "two buffers", "short buffer",
                                      "null",  "flags 1",        "stream 1"};
        const DWORD length = ImageLength(m_model.width, m_model.height);
        ComPtr<IMFSample> pSample;
        if (kind == 0 || kind >= 5) pSample = Keep(MakeSample(length, length));
        // The test for 0 keeps the unsigned subtraction from wrapping.
        if (kind == 3) pSample = Keep(MakeSample(length, length ? length - 1 : 0));
        if (kind == 1) pSample = Keep(hostile::SampleOf({}));
        if (kind == 2) {
            pSample = Keep(MakeSample(length, length));
            ComPtr<IMFMediaBuffer> pSecond;
            MFCreateMemoryBuffer(16, &pSecond);
            pSample->AddBuffer(pSecond.Get());
        }
        // Counts up for every attempt, refused or not, giving 10, 20, 30 and so on. No two samples
        // share a time, and all of them lie above the initial lastOutputTime of -1.
        const LONGLONG time = ++m_nextTime * 10;
        if (pSample) pSample->SetSampleTime(time);
        const HRESULT hr = m_pTransform->ProcessInput(kind == 6 ? 1 : 0, pSample.Get(), kind == 5 ? 1 : 0);
        const std::string call = std::string("ProcessInput(") + kKinds[kind] + ", time " + std::to_string(time) + ")";
        Log(call, hr);
        const bool typesSet = m_model.inputType && m_model.outputType;
        // Kinds 0 to 3 have valid arguments, so their result depends on the state first. A refusal
        // means a held sample if no drain can be the cause; with a drain known to be running it
        // shows nothing and held stays -1.
        if (kind <= 3 && typesSet && m_model.held == -1) {
            if (m_model.draining == -1 && hr == MF_E_NOTACCEPTING) return;  // held, draining, or both
            if (m_model.draining != 1) m_model.held = hr == MF_E_NOTACCEPTING;
        }
        // The order of the cases is the precedence the transform must keep: bad arguments, then a
        // state that takes no input, then faults of the sample. A sample with two buffers offered
        // while another is held must thus get MF_E_NOTACCEPTING, not the error about its buffers.
        HRESULT expected = S_OK;
        if (kind == 4)
            expected = E_POINTER;
        else if (kind == 5)
            expected = E_INVALIDARG;
        else if (kind == 6)
            expected = MF_E_INVALIDSTREAMNUMBER;
        else if (!typesSet || m_model.held != 0 || m_model.draining == 1)
            expected = MF_E_NOTACCEPTING;
        else if (m_model.draining == -1 && hr == MF_E_NOTACCEPTING)
            expected = hr, m_model.draining = 1;
        else if (kind == 1)
            expected = E_FAIL;
        else if (kind == 2)
            expected = MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS;
        else if (kind == 3)
            expected = E_INVALIDARG;
        Expect(hr == expected, call + ": expected another result");
        if (hr != S_OK) return;
        m_model.held = 1;
        // A sample taken shows that no drain is running, which also settles -1. It starts
        // streaming as well, so a begin message that comes later finds the stream already running.
        m_model.draining = 0;
        m_model.streaming = true;
        m_model.times.insert(time);
    }

    void Output() {
        const int kind = Pick({0, 0, 0, 0, 0, 1, 2, 3, 4, 5});
        const char* const kKinds[] = {"good", "short buffer", "sample without buffer", "count 2", "null sample",
                                      "flags 1"};
        const DWORD length = ImageLength(m_model.width, m_model.height);
        ComPtr<IMFSample> pSample;
        if (kind == 0 || kind >= 3) pSample = Keep(MakeSample(length, 0));
        if (kind == 1) pSample = Keep(MakeSample(length ? length - 1 : 0, 0));
        if (kind == 2) pSample = Keep(hostile::SampleOf({}));
        // Two entries, because kind 3 passes a count of 2 and the array must really be that long.
        MFT_OUTPUT_DATA_BUFFER buffers[2] = {};
        buffers[0].pSample = kind == 4 ? nullptr : pSample.Get();
        DWORD status = 0;
        const HRESULT hr = m_pTransform->ProcessOutput(kind == 5 ? 1 : 0, kind == 3 ? 2 : 1, buffers, &status);
        const std::string call = std::string("ProcessOutput(") + kKinds[kind] + ")";
        Log(call, hr);
        // Bad arguments must be refused whatever the state, and the model stays as it was.
        if (kind >= 3) return Expect(hr == E_INVALIDARG, call + ": argument error expected");
        ExpectOneOf(hr,
                    {S_OK, MF_E_TRANSFORM_NEED_MORE_INPUT, MF_E_TRANSFORM_STREAM_CHANGE, MF_E_BUFFERTOOSMALL,
                     E_UNEXPECTED, E_FAIL},
                    call);
        // A format change hands out no frame and does not use up the held sample, so held and
        // draining keep their values and CheckStatus tests that they do.
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            Expect(buffers[0].dwStatus & MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE, call + ": change bit missing");
            ++g_tally.formatChanges;
            return;
        }
        // Example: a sample is held with no drain and S_OK comes back. held becomes -1, and
        // CheckStatus then reads the input status: accepting makes it 0, busy makes it 1. Had a
        // drain been running, both would be -1 and stay so until a later call answers
        // MF_E_TRANSFORM_NEED_MORE_INPUT, which sets held to 0 and lets the status settle the
        // drain.
        if (m_model.held != 0) {
            // Consumed, unless a frame the engine held came out before it
            // or the output buffer could not take a frame.
            m_model.held = hr == MF_E_TRANSFORM_NEED_MORE_INPUT ? 0 : -1;
            if (m_model.draining == 1) m_model.draining = -1;  // the frame may have reset the engine
        } else if (m_model.draining == 0) {
            // Only the frames held before a format change come out without a held sample.
            if (!m_model.settingsChanged) Expect(hr == MF_E_TRANSFORM_NEED_MORE_INPUT, call + ": nothing was held");
        } else if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            // With nothing held, this answer is the end of the drain. It counts as ended even when
            // the drain gave no frame.
            m_model.draining = 0;
            ++g_tally.drainsEnded;
        }
        if (hr == S_OK) CheckOutputTime(pSample.Get(), call);
        if (hr == S_OK) ++g_tally.framesOut;
    }

    void CheckOutputTime(IMFSample* pSample, const std::string& call) {
        // Gaps are allowed, repeats and steps back are not: after 10 the time 30 passes, and 20
        // would then fail. The last time is kept across flushes and type changes.
        const LONGLONG time = hostile::TimeOf(pSample);
        Expect(m_model.times.count(time) == 1, call + ": a time stamp that no good input had");
        Expect(time > m_model.lastOutputTime, call + ": time stamps out of order or repeated");
        m_model.lastOutputTime = time;
    }

    // -- messages and settings ----------------------------------------------

    void Message() {
        const MFT_MESSAGE_TYPE message = kMessages[Pick(ARRAYSIZE(kMessages))];
        // The parameter is 0, 1 or 2 and must not affect the result.
        const HRESULT hr = m_pTransform->ProcessMessage(message, Pick(3));
        Log("ProcessMessage(" + std::to_string(message) + ")", hr);
        Expect(hr == (message == MFT_MESSAGE_SET_D3D_MANAGER ? E_NOTIMPL : S_OK), "ProcessMessage: wrong result");
        switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH:
            // A flush drops the held sample, stops streaming and cancels a drain, so the status
            // must be idle right after it.
            m_model.held = 0;
            m_model.streaming = false;
            m_model.draining = 0;
            break;
        case MFT_MESSAGE_COMMAND_DRAIN:
            // Set even when nothing is held or no types are set: the transform must then report
            // busy and refuse input until the drain has ended or is cancelled.
            m_model.draining = 1;
            break;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            // Only a real start cancels a drain; a repeated start message in a running stream
            // changes nothing.
            if (!m_model.streaming) m_model.draining = 0;
            m_model.streaming = true;
            break;
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
            // The mirror of the start: a drain is cancelled only if the stream was running. A held
            // sample survives.
            if (m_model.streaming) m_model.draining = 0;
            m_model.streaming = false;
            break;
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
            // Leaves a drain running but marks the stream as stopped, so a start message after it
            // cancels that drain.
            m_model.streaming = false;
            break;
        default:
            break;
        }
    }

    void Settings() {
        // Both numbers are drawn here and not in the job, so the random generator is used by one
        // thread alone.
        const int which = static_cast<int>(Pick(6));
        const int value = static_cast<int>(Pick(4));
        IQMFVStabilize* p = m_pSettings.Get();
        HRESULT hr = S_OK;
        // Run waits for the job, so the references to hr, which and value stay valid and hr is set
        // when it returns.
        m_other.Run([&] {
            switch (which) {
            case 0: hr = p->put_Enabled(value ? VARIANT_TRUE : VARIANT_FALSE); break;
            case 1:
                hr = p->put_PathSmoothingLevel(value < 2 ? qmvstab_PATHSMOOTHINGLEVEL_1 : qmvstab_PATHSMOOTHINGLEVEL_2);
                break;
            case 2: hr = p->put_CropEnabled(value ? VARIANT_TRUE : VARIANT_FALSE); break;
            // Gives margins of 0, 2, 4 or 6.
            case 3: hr = p->put_LeftRightCropMargin(value * 2); break;
            case 4: hr = p->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(value % 3)); break;
            default: hr = p->put_AutoReconnect(value ? VARIANT_TRUE : VARIANT_FALSE); break;
            }
        });
        Log("settings " + std::to_string(which) + " = " + std::to_string(value) + " on another thread", hr);
        // Set even if the value was the same as before, and not cleared again: for the rest of the
        // sequence Output accepts frames that come out with nothing held.
        m_model.settingsChanged = true;
        Expect(hr == S_OK, "a setter failed");
    }

    // -- state checks -------------------------------------------------------

    void CheckStatus() {
        DWORD input = 0, output = 0;
        const HRESULT hrIn = m_pTransform->GetInputStatus(0, &input);
        const HRESULT hrOut = m_pTransform->GetOutputStatus(&output);
        Expect(hrIn == S_OK && hrOut == S_OK, "a status query failed");
        // If one of the two states is known to be 0, the input status decides the other: busy can
        // then have only one cause. The output status below still has to agree with what was
        // concluded.
        if (m_model.draining == -1 && m_model.held == 0) m_model.draining = input == 0 ? 1 : 0;
        if (m_model.held == -1 && m_model.draining == 0) m_model.held = input == 0 ? 1 : 0;
        // Held or draining, and which of them is not known: busy or not says nothing.
        if (m_model.held == -1 && m_model.draining == -1) return;
        // One known cause is enough: with a sample held the transform must be busy even if the
        // drain is still unknown, and the other way round.
        const bool busy = m_model.held == 1 || m_model.draining == 1;
        Expect(input == (busy ? 0u : static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA)),
               "GetInputStatus disagrees with what was accepted");
        Expect(output == (busy ? static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY) : 0u),
               "GetOutputStatus disagrees with what was accepted");
    }

    // Once the host lets go, the transform holds none of its samples and
    // none of the module's objects lives.
    void CheckNothingLeft() {
        // Both pointers refer to the same transform, so both must go before the samples are
        // counted.
        m_pSettings.Reset();
        m_pTransform.Reset();
        for (ComPtr<IMFSample>& pSample : m_samples) {
            // AddRef returns the new count: one reference in m_samples plus this one make 2. More
            // means that the transform still holds the sample.
            const ULONG count = pSample->AddRef();
            pSample->Release();
            Expect(count == 2, "a sample is still referenced by someone else");
        }
        m_samples.clear();
        Expect(transformtest::DllCanUnloadNowOf() == S_OK, "DllCanUnloadNow: objects left alive");
    }

    std::mt19937 m_random;
    OtherThread& m_other;
    ComPtr<IMFTransform> m_pTransform;
    ComPtr<IQMFVStabilize> m_pSettings;
    Model m_model;
    LONGLONG m_nextTime = 0;
    std::vector<ComPtr<IMFSample>> m_samples;
    std::vector<std::string> m_log;
    std::string m_problem;
};

TEST(CallSequences, EveryCallGivesADocumentedResultAndNothingIsLeft) {
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    OtherThread other;
    unsigned first = 1, last = kSequences;
    // A seed given here makes the loop run once. Text that is not a number gives strtoul's 0,
    // which runs as seed 0.
    if (const char* seed = std::getenv("QMVSTAB_SEQUENCE_SEED")) first = last = std::strtoul(seed, nullptr, 10);
    int tried = 0;
    for (unsigned seed = first; seed <= last; ++seed) {
        // The Sequence is a temporary: it is destroyed at the end of this statement, and whatever
        // a failed run still held is released with it.
        const std::string problem = Sequence(seed, other).Run();
        ++tried;
        if (!problem.empty()) {
            ADD_FAILURE() << "seed " << seed << " (rerun: QMVSTAB_SEQUENCE_SEED=" << seed << "): " << problem;
            // Later seeds are not tried, since objects left over from this one could make their
            // DllCanUnloadNow checks fail too.
            break;
        }
    }
    EXPECT_EQ(S_OK, transformtest::DllCanUnloadNowOf());
    std::printf("call sequences tried: %d of %d calls each; %d frames out, %d format changes, %d drains ended\n",
                tried, kCallsPerSequence, g_tally.framesOut, g_tally.formatChanges, g_tally.drainsEnded);
    // The sequences must reach the paths they are meant to try.
    EXPECT_GT(g_tally.framesOut, 0);
    // These totals keep the test from passing on sequences that were merely refused everywhere.
    EXPECT_GT(g_tally.formatChanges, 0);
    EXPECT_GT(g_tally.drainsEnded, 0);
    MFShutdown();
}

}  // namespace
