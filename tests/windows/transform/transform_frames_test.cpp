// Frames in = frames out: whatever the settings do while a stream runs
// (changed with AutoReconnect off and on around them, changed while a sample
// is held, changed during the drain, a value the engine cannot run with, the
// stabilizer switched off), every input frame comes out once, in order, with
// its own time stamps, and the frames the engine held before a change are
// rendered with the settings they were taken in with. So are the frames of
// the smallest sizes the transform takes, and of a drain whose first output
// buffer is too small.
#include "engine_reference.h"
#include "transform_test_support.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace transformtest {
namespace {

constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 48;

LONGLONG TimeOf(int frame) { return 1000 * static_cast<LONGLONG>(frame) + 3; }

// How one run of frames comes out: through the engine with a configuration,
// or unchanged.
struct Segment {
    bool passThrough = false;
    EngineConfig engine;
};

Segment Engine(int window, int marginX = 0, int marginY = 0, int clipping = 0) {
    Segment segment;
    segment.engine.width = kWidth;
    segment.engine.height = kHeight;
    segment.engine.window = window;
    segment.engine.marginX = marginX;
    segment.engine.marginY = marginY;
    segment.engine.clipping = clipping;
    return segment;
}

Segment PassThrough() {
    Segment segment;
    segment.passThrough = true;
    return segment;
}

// When the change is made: before frame `changeAt` is given, right after it
// is given (the transform holds it), or after the drain message, while the
// last frame is still held.
enum class When { BeforeInput, WhileHeld, DuringDrain };

using Change = void (*)(IMFTransform*, IQMFVStabilize*);

struct FramesCase {
    const char* name;
    int window;
    int frames;
    Change setup;  // after the types are set; may be null
    int changeAt;
    When when;
    Change change;
    // Frames before changeAt, and from changeAt on.
    Segment before, after;
    // The first ProcessOutput after the drain message gets a buffer one byte short.
    bool shortBufferInDrain = false;
};

void PutAutoReconnect(IQMFVStabilize* p, bool on) { ASSERT_EQ(S_OK, p->put_AutoReconnect(on ? VARIANT_TRUE : VARIANT_FALSE)); }

void CropFourByTwo(IMFTransform*, IQMFVStabilize* p) {
    p->put_CropEnabled(VARIANT_TRUE);
    p->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    p->put_LeftRightCropMargin(4);
    p->put_TopBottomCropMargin(2);
}

void AutoReconnectOff(IMFTransform*, IQMFVStabilize* p) { PutAutoReconnect(p, false); }

const FramesCase kCases[] = {
    {"AutoReconnectOffAndOnNothingChanged", 8, 20, nullptr, 10, When::BeforeInput,
     [](IMFTransform*, IQMFVStabilize* p) {
         PutAutoReconnect(p, false);
         PutAutoReconnect(p, true);
     },
     Engine(8), Engine(8)},
    {"AutoReconnectOffAndOnWhileHeld", 8, 13, nullptr, 6, When::WhileHeld,
     [](IMFTransform*, IQMFVStabilize* p) {
         PutAutoReconnect(p, false);
         PutAutoReconnect(p, true);
     },
     Engine(8), Engine(8)},
    {"BatchOfTheWindowAsThePageWritesIt", 8, 20, nullptr, 9, When::BeforeInput,
     [](IMFTransform*, IQMFVStabilize* p) {
         PutAutoReconnect(p, false);
         p->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_1);
         PutAutoReconnect(p, true);
     },
     Engine(8), Engine(4)},
    {"WindowChangedWhileHeld", 16, 30, nullptr, 12, When::WhileHeld,
     [](IMFTransform*, IQMFVStabilize* p) { p->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2); }, Engine(16),
     Engine(8)},
    {"MaxZoomWithTheAutomaticZoomOff", 8, 20, nullptr, 10, When::BeforeInput,
     [](IMFTransform*, IQMFVStabilize* p) {
         ComPtr<IQMFVStabilize2> p2;
         ASSERT_EQ(S_OK, p->QueryInterface(IID_PPV_ARGS(&p2)));
         ASSERT_EQ(S_OK, p2->put_MaxZoom(150));
     },
     Engine(8), Engine(8)},
    {"CropMarginChangedWhileHeld", 8, 20, CropFourByTwo, 10, When::WhileHeld,
     [](IMFTransform*, IQMFVStabilize* p) { p->put_LeftRightCropMargin(6); }, Engine(8, 4, 2, 1), Engine(8, 6, 2, 1)},
    {"CroppingSwitchedOnBeforeAFrame", 8, 20, nullptr, 10, When::BeforeInput, CropFourByTwo, Engine(8),
     Engine(8, 4, 2, 1)},
    {"StabilizerSwitchedOff", 8, 20, nullptr, 10, When::BeforeInput,
     [](IMFTransform*, IQMFVStabilize* p) { p->put_Enabled(VARIANT_FALSE); }, Engine(8), PassThrough()},
    {"StabilizerSwitchedOffWhileCroppingAndHeld", 8, 20, CropFourByTwo, 10, When::WhileHeld,
     [](IMFTransform*, IQMFVStabilize* p) { p->put_Enabled(VARIANT_FALSE); }, Engine(8, 4, 2, 1), PassThrough()},
    // Clipping options the engine cannot run with: the frames pass through.
    {"ClippingOption3FromTheStart", 8, 10, nullptr, 0, When::BeforeInput,
     [](IMFTransform*, IQMFVStabilize* p) { p->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(3)); },
     Engine(8), PassThrough()},
    {"ClippingOptionMinus1MidStream", 8, 20, nullptr, 10, When::BeforeInput,
     [](IMFTransform*, IQMFVStabilize* p) { p->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(-1)); },
     Engine(8), PassThrough()},
    // The drain: the sample held when it begins comes out too.
    {"DrainFirstBufferTooSmall", 32, 11, nullptr, 11, When::BeforeInput, nullptr, Engine(32), Engine(32), true},
    {"AutoReconnectOnDuringTheDrainShort", 8, 4, AutoReconnectOff, 3, When::DuringDrain,
     [](IMFTransform*, IQMFVStabilize* p) { PutAutoReconnect(p, true); }, Engine(8), Engine(8)},
    {"AutoReconnectOnDuringTheDrain", 8, 11, AutoReconnectOff, 10, When::DuringDrain,
     [](IMFTransform*, IQMFVStabilize* p) { PutAutoReconnect(p, true); }, Engine(8), Engine(8)},
    {"OutputOfferDuringTheDrain", 8, 11, AutoReconnectOff, 10, When::DuringDrain,
     [](IMFTransform* t, IQMFVStabilize*) {
         ComPtr<IMFMediaType> pOffer;
         ASSERT_EQ(S_OK, t->GetOutputAvailableType(0, 0, &pOffer));
     },
     Engine(8), Engine(8)},
};

// The bytes of the frame a segment gives, as far as its frames reach: a
// cropped frame fills only the start of the buffer.
size_t FrameBytes(const Segment& segment) {
    if (segment.passThrough || segment.engine.clipping != 1) return ImageLength(kWidth, kHeight);
    const UINT32 width = kWidth - 2 * segment.engine.marginX, height = kHeight - 2 * segment.engine.marginY;
    return ImageLength(width, height);
}

std::vector<std::vector<BYTE>> SegmentOutputs(const Segment& segment, const std::vector<std::vector<BYTE>>& frames) {
    if (segment.passThrough || frames.empty()) return frames;
    return EngineOutputs(segment.engine, frames);
}

void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

class FramesTest : public TransformTest, public ::testing::WithParamInterface<FramesCase> {
protected:
    // ProcessOutput until it needs more input; a format change is answered
    // with the offered type, as a client does.
    void PullAll() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            ComPtr<IMFSample> pOut;
            const HRESULT hr = Output(&pOut);
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                ComPtr<IMFMediaType> pOffer;
                ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
                ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));
                continue;
            }
            ASSERT_EQ(S_OK, hr);
            m_outputs.push_back(pOut);
        }
        FAIL() << "ProcessOutput never asked for more input";
    }

    HRESULT ShortOutput() {
        ComPtr<IMFSample> pSample = MakeSample(ImageLength(kWidth, kHeight) - 1, 0);
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        buffer.pSample = pSample.Get();
        DWORD status = 0;
        return m_pTransform->ProcessOutput(0, 1, &buffer, &status);
    }

    std::vector<ComPtr<IMFSample>> m_outputs;
};

TEST_P(FramesTest, EveryFrameComesOutOnceWithTheSettingsItWasTakenWith) {
    const FramesCase& c = GetParam();
    ResetSettings(c.window);
    SetTypes(kWidth, kHeight);
    // A setup that changes the output size is answered at the first pull.
    if (c.setup) c.setup(m_pTransform.Get(), m_pSettings.Get());
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < c.frames; ++i) frames.push_back(MakeFrame(kWidth, kHeight, i));

    for (int i = 0; i < c.frames; ++i) {
        if (i == c.changeAt && c.when == When::BeforeInput && c.change) c.change(m_pTransform.Get(), m_pSettings.Get());
        ASSERT_EQ(S_OK, Input(frames[i], TimeOf(i))) << "frame " << i;
        if (i == c.changeAt && c.when == When::WhileHeld) c.change(m_pTransform.Get(), m_pSettings.Get());
        if (i + 1 == c.frames) break;  // the last frame is still held when the drain begins
        ASSERT_NO_FATAL_FAILURE(PullAll());
    }
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    if (c.when == When::DuringDrain) c.change(m_pTransform.Get(), m_pSettings.Get());
    if (c.shortBufferInDrain) {
        EXPECT_EQ(MF_E_BUFFERTOOSMALL, ShortOutput());
    }
    ASSERT_NO_FATAL_FAILURE(PullAll());

    const std::vector<std::vector<BYTE>> first =
        SegmentOutputs(c.before, {frames.begin(), frames.begin() + std::min(c.changeAt, c.frames)});
    const std::vector<std::vector<BYTE>> second =
        SegmentOutputs(c.after, {frames.begin() + std::min(c.changeAt, c.frames), frames.end()});
    ASSERT_EQ(static_cast<size_t>(c.frames), m_outputs.size()) << "frames in, frames out";
    for (int i = 0; i < c.frames; ++i) {
        LONGLONG time = -1;
        m_outputs[i]->GetSampleTime(&time);
        EXPECT_EQ(TimeOf(i), time) << "output " << i;
        const bool early = i < c.changeAt;
        const std::vector<BYTE>& expected = early ? first[i] : second[i - c.changeAt];
        const size_t bytes = FrameBytes(early ? c.before : c.after);
        const std::vector<BYTE> got = SampleBytes(m_outputs[i].Get());
        ASSERT_GE(got.size(), bytes) << "output " << i;
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + bytes, got.begin()))
            << "output " << i << (early ? ": not the settings it was taken with" : ": not the new settings");
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsChanges, FramesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.name); });

struct SmallFrameCase {
    UINT32 width, height;
    qmvstab_enumStabilizationMode mode;
};

// The smallest frames the transform takes are never swallowed, in either mode.
TEST_F(TransformTest, TheSmallestFramesTakenAllComeOut) {
    const SmallFrameCase cases[] = {
        {2, 2, qmvstab_STABILIZATIONMODE_CLASSIC},   {2, 100, qmvstab_STABILIZATIONMODE_CLASSIC},
        {100, 2, qmvstab_STABILIZATIONMODE_CLASSIC}, {2, 2, qmvstab_STABILIZATIONMODE_PRECISE},
        {2, 100, qmvstab_STABILIZATIONMODE_PRECISE}, {100, 2, qmvstab_STABILIZATIONMODE_PRECISE},
    };
    for (const SmallFrameCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " + std::to_string(c.mode));
        ResetSettings(4);
        ComPtr<IQMFVStabilize2> pSettings2;
        ASSERT_EQ(S_OK, m_pSettings.As(&pSettings2));
        ASSERT_EQ(S_OK, pSettings2->put_StabilizationMode(c.mode));
        SetTypes(c.width, c.height);
        int out = 0;
        const int frames = 10;
        for (int i = 0; i <= frames; ++i) {
            if (i < frames) {
                ASSERT_EQ(S_OK, Input(MakeFrame(c.width, c.height, i), TimeOf(i)));
            } else {
                ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
            }
            ComPtr<IMFSample> pOut;
            while (Output(&pOut) == S_OK) {
                LONGLONG time = -1;
                pOut->GetSampleTime(&time);
                EXPECT_EQ(TimeOf(out), time);
                ++out;
            }
        }
        EXPECT_EQ(frames, out);
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    }
}

}  // namespace
}  // namespace transformtest
