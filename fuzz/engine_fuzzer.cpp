// Fuzzes the engine: any of the Initialize values (mode, zoom and thread
// count included), then a sequence of frames, drains, history resets and
// restarts. Every call is checked against what the engine promises (results,
// which calls hand out a frame, untouched buffers, no write outside the
// caller's frame), and the whole sequence runs twice, first on a fresh
// engine, then on the same engine configured again on another thread count,
// and must give the same bytes both times: neither the thread count nor what
// the engine did before its Initialize may show.
#include "engineallocation.h"
#include "internal/workerpool.h"
#include "stabilizevideokernel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
// The harness's own byte loops (frame contents, digests) need neither
// coverage tracing nor address checks: tracing found nothing there and cost
// a fifth of every execution, the checks a byte's store or load each, and
// they reach only the frame between its guards, whose size they are given.
// Kept out of line, or the covered caller's tracing would reach inside again.
#if defined(__clang__)
#define FUZZ_HARNESS_LOOP __attribute__((no_sanitize("coverage", "address"), noinline))
#else
#define FUZZ_HARNESS_LOOP
#endif

#ifndef FUZZ_POISON
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Bounds that keep one execution in milliseconds: the frame area allows three
// pyramid levels, the pixel budget caps the pixels processed per input,
// whatever the restarts.
constexpr int kMaxSide = 4096;
constexpr int kMaxArea = 360 * 360;
// The side of the small frames most inputs take.
constexpr int kSmallSide = 64;
constexpr int64_t kPixelBudget = int64_t{1} << 18;
// What a frame costs at least, whatever its size: a small frame's search and
// path cost about as much as this many pixels, and 128 such frames still
// fill the longest delay line.
constexpr int64_t kMinFrameCost = 2048;
constexpr int kMaxOperations = 160;
// Engine memory one Initialize may take; beyond it allocations fail, which
// the engine must survive like any allocation failure.
constexpr size_t kAllocationBudget = size_t{48} << 20;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "engine fuzzer: %s\n", what);
    std::abort();
}

// The allocation gate: a byte budget per Initialize and one allocation,
// chosen by the input, that fails.
struct GateState {
    size_t bytes = 0;
    int count = 0;
    int failAt = 0;
    bool refused = false;
    // The byte budget refused one: the scratch per thread makes that depend
    // on the thread count, unlike the output.
    bool overBudget = false;
};
GateState g_gate;
bool g_overBudget = false;  // in any Initialize of the current play

bool FuzzGate(size_t bytes) {
    ++g_gate.count;
    const bool withinBudget = bytes <= kAllocationBudget - g_gate.bytes;
    const bool allowed = g_gate.count != g_gate.failAt && withinBudget;
    if (allowed)
        g_gate.bytes += bytes;
    else
        g_gate.refused = true;
    if (!withinBudget) g_overBudget = true;
    return allowed;
}

// A value in [low, high] most of the time, any int otherwise.
int MostlyIn(FuzzedDataProvider& data, int low, int high) {
    if (data.ConsumeIntegralInRange(0, 7) == 0) return data.ConsumeIntegral<int>();
    return data.ConsumeIntegralInRange(low, high);
}

struct Settings {
    int width = 1, height = 1;
    RECT roi = {0, 0, 1, 1};
    int coefficients = 0, quality = 0, window = 4;
    unsigned char fill[3] = {0, 0, 0};
    int marginX = 0, marginY = 0, interpolation = 0, clipping = 0;
    int mode = 0;  // classic, precise
    bool autoZoom = false;
    int maxZoomPercent = 120;
    int latency = -1;  // the precise mode's: -1 half the window
    int failAt = 0;  // allocation of Initialize to refuse; 0 for none
    int threads = 1;
};

void ConsumeSize(FuzzedDataProvider& data, Settings& s) {
    if (data.ConsumeIntegralInRange(0, 15) == 0) {
        s.width = data.ConsumeIntegral<int>();
        s.height = data.ConsumeIntegral<int>();
        return;
    }
    // Most inputs take a small frame, whose steps (the precise mode's
    // whole-pixel search above all) cost a fraction of a large one's, so
    // that more sequences of calls run; the others any size up to the area.
    if (data.ConsumeIntegralInRange(0, 3) != 0) {
        s.width = data.ConsumeIntegralInRange(1, kSmallSide);
        s.height = data.ConsumeIntegralInRange(1, kSmallSide);
        return;
    }
    s.width = data.ConsumeIntegralInRange(1, kMaxSide);
    s.height = data.ConsumeIntegralInRange(1, std::min(kMaxSide, kMaxArea / s.width));
}

void ConsumeRoi(FuzzedDataProvider& data, Settings& s) {
    switch (data.ConsumeIntegralInRange(0, 2)) {
        case 0:
            s.roi = RECT{0, 0, s.width, s.height};
            break;
        case 1: {
            const int w = std::max(s.width, 1), h = std::max(s.height, 1);
            const int left = data.ConsumeIntegralInRange(0, w - 1), top = data.ConsumeIntegralInRange(0, h - 1);
            s.roi = RECT{left, top, data.ConsumeIntegralInRange(left + 1, w), data.ConsumeIntegralInRange(top + 1, h)};
            break;
        }
        default:
            s.roi = RECT{data.ConsumeIntegral<int>(), data.ConsumeIntegral<int>(), data.ConsumeIntegral<int>(),
                         data.ConsumeIntegral<int>()};
    }
}

Settings ConsumeSettings(FuzzedDataProvider& data) {
    Settings s;
    ConsumeSize(data, s);
    ConsumeRoi(data, s);
    s.coefficients = MostlyIn(data, 0, 1);
    s.quality = MostlyIn(data, 0, 3);
    s.window = MostlyIn(data, 1, 130);
    for (unsigned char& b : s.fill) b = data.ConsumeIntegral<unsigned char>();
    s.marginX = MostlyIn(data, 0, std::max(s.width / 2, 0));
    s.marginY = MostlyIn(data, 0, std::max(s.height / 2, 0));
    s.interpolation = MostlyIn(data, 0, 1);
    s.clipping = MostlyIn(data, 0, 2);
    s.failAt = data.ConsumeIntegralInRange(0, 15) == 0 ? data.ConsumeIntegralInRange(1, 100) : 0;
    s.mode = MostlyIn(data, 0, 1);
    s.autoZoom = data.ConsumeBool();
    s.maxZoomPercent = MostlyIn(data, 100, 200);
    if (s.interpolation == 1 && data.ConsumeIntegralInRange(0, 3) == 0) s.interpolation = 2;  // bicubic
    if (data.ConsumeIntegralInRange(0, 3) == 0) s.latency = data.ConsumeIntegralInRange(-2, 66);
    // Mostly one thread (the cheapest run); the second play takes another.
    s.threads = data.ConsumeIntegralInRange(0, 3) == 0 ? data.ConsumeIntegralInRange(2, 4) : 1;
    return s;
}

bool RoiUsable(const Settings& s) {
    const RECT& r = s.roi;
    return r.right > r.left && r.bottom > r.top && r.left >= 0 && r.top >= 0 && r.right <= s.width &&
           r.bottom <= s.height;
}

// Whether Initialize must accept `s`, leaving the allocation gate aside.
bool Acceptable(const Settings& s) {
    if (s.marginX < 0 || s.marginX >= s.width / 2 || s.marginY < 0 || s.marginY >= s.height / 2) return false;
    if (s.clipping < 0 || s.clipping > 2) return false;
    if (s.mode < 0 || s.mode > 1 || s.maxZoomPercent < 100 || s.maxZoomPercent > 200) return false;
    if (s.latency < -1 || s.latency > 64) return false;
    if (s.width > CStabilizeVideoKernel::kMaxDimension || s.height > CStabilizeVideoKernel::kMaxDimension)
        return false;
    const int64_t stride = 3 * int64_t{s.width} + CStabilizeVideoKernel::RowPad(s.width);
    return stride * s.height <= INT_MAX;
}

// The caller's frame: exactly frame-size bytes between two guard bands that
// the engine must never touch (under ASan any access to them is reported).
// Between two calls its bytes are out of bounds as well (Close), so that an
// engine that kept a caller's frame from an earlier call is caught.
class GuardedFrame {
public:
    static constexpr size_t kGuard = 64;
    static constexpr unsigned char kGuardByte = 0xA5;

    GuardedFrame() = default;
    ~GuardedFrame() { Unpoison(); }
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;

    // A closed frame of `size` bytes. Its contents are left to each call,
    // which fills them first; the buffer only grows, its bytes beyond the
    // back guard out of bounds too.
    void Resize(size_t size) {
        Unpoison();
        if (size + 2 * kGuard > m_capacity) {
            m_capacity = size + 2 * kGuard;
            m_bytes.reset(new unsigned char[m_capacity]);
        }
        m_size = size;
        std::memset(m_bytes.get(), kGuardByte, kGuard);
        std::memset(m_bytes.get() + kGuard + m_size, kGuardByte, kGuard);
        FUZZ_POISON(m_bytes.get(), m_capacity);
    }
    // The frame's bytes for one call; the guards stay out of bounds.
    unsigned char* Open() {
        FUZZ_UNPOISON(data(), m_size);
        return data();
    }
    void Close() { FUZZ_POISON(data(), m_size); }

    unsigned char* data() { return m_bytes.get() + kGuard; }
    size_t size() const { return m_size; }
    void CheckGuards() {
        Unpoison();
        for (size_t i = 0; i < kGuard; ++i)
            Require(m_bytes[i] == kGuardByte && m_bytes[kGuard + m_size + i] == kGuardByte,
                    "a write outside the caller's frame");
        FUZZ_POISON(m_bytes.get(), kGuard);
        FUZZ_POISON(data() + m_size, m_capacity - kGuard - m_size);
    }

private:
    void Unpoison() {
        if (m_bytes) FUZZ_UNPOISON(m_bytes.get(), m_capacity);
    }

    size_t m_size = 0;
    size_t m_capacity = 0;
    std::unique_ptr<unsigned char[]> m_bytes;
};

// The caller's frames of every play: taken in turn, so that the one of the
// call before is out of bounds during a call, and kept from input to input,
// as a fresh buffer's pages cost more than the frames they carry.
GuardedFrame g_frames[2];

// FNV-1a over 8-byte words and then the bytes left: only two plays of one
// input are ever compared, and each step is a bijection of the hash, so a
// single differing word always shows.
FUZZ_HARNESS_LOOP uint64_t Digest(const unsigned char* bytes, size_t size, uint64_t hash) {
    constexpr uint64_t kPrime = 0x100000001b3ULL;
    size_t i = 0;
    for (; size - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * kPrime;
    }
    for (; i < size; ++i) hash = (hash ^ bytes[i]) * kPrime;
    return hash;
}

// Frame contents: a noise tile moved by an offset (real motion to measure),
// a flat colour, or noise everywhere. Byte i of the tile is that of pixel
// x = (i % stride) / 3 + dx of row y = i / stride + dy, channel i % 3,
// counted along instead of divided for every byte, one pixel at a time.
FUZZ_HARNESS_LOOP void FillFrame(FuzzedDataProvider& data, unsigned char* frame, size_t size, int stride) {
    const int mode = data.ConsumeIntegralInRange(0, 3);
    const uint32_t seed = data.ConsumeIntegral<uint16_t>();
    if (mode == 2) {
        std::memset(frame, static_cast<int>(seed & 0xFF), size);
        return;
    }
    if (mode == 3) {
        uint32_t state = seed * 2654435761u + 1;
        for (size_t i = 0; i < size; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            frame[i] = static_cast<unsigned char>(state);
        }
        return;
    }
    const size_t dx = seed & 15, dy = (seed >> 4) & 15, rowBytes = static_cast<size_t>(stride);
    for (size_t i = 0, y = dy; i < size; ++y) {
        const size_t rowEnd = std::min(size, i + rowBytes);
        // A pixel is three bytes, so every pixel of a row starts on the channel its first one does.
        const uint32_t first = static_cast<uint32_t>(i % 3);
        const uint32_t offsets[3] = {first * 50, (first + 1) % 3 * 50, (first + 2) % 3 * 50};
        for (size_t x = dx; i < rowEnd; ++x) {
            const uint32_t v = static_cast<uint32_t>((x * 37) ^ (y * 91) ^ ((x * y) >> 3));
            for (int k = 0; k < 3 && i < rowEnd; ++k, ++i) frame[i] = static_cast<unsigned char>(v + offsets[k]);
        }
    }
}

// The frame counts the engine promises: output starts on call Delay() + 1
// after a restart, and a drain hands out every frame still held.
struct Timing {
    int delay = 0;         // Delay() + 1: half the window, or the latency
    int received = 0;      // frames since the last restart
    int drainLeft = -1;    // frames the current drain still owes; -1 while not draining

    bool ExpectOutputFromFrame() {
        if (drainLeft >= 0) Restart();
        ++received;
        return received >= delay;
    }
    bool ExpectOutputFromDrain() {
        if (drainLeft < 0) drainLeft = std::min(received, delay - 1);
        if (drainLeft == 0) {
            Restart();
            return false;
        }
        --drainLeft;
        return true;
    }
    void Restart() {
        received = 0;
        drainLeft = -1;
    }
};

class Run {
public:
    Run(const Settings& s, CStabilizeVideoKernel& engine) : m_settings(s), m_engine(engine) {}

    // Plays the operations of `data`; returns the digest of everything seen.
    uint64_t Play(FuzzedDataProvider& data) {
        m_pixelsLeft = kPixelBudget;
        Configure();
        const int operations = data.ConsumeIntegralInRange(1, kMaxOperations);
        for (int i = 0; i < operations && data.remaining_bytes() > 0; ++i) Operation(data);
        return m_digest;
    }

private:
    void Configure() {
        g_gate = GateState{};
        g_gate.failAt = m_settings.failAt;
        const Settings& s = m_settings;
        vstab::EngineSettings settings;
        settings.width = s.width;
        settings.height = s.height;
        settings.roi = s.roi;
        settings.motionModel = s.coefficients;
        settings.quality = s.quality;
        settings.window = s.window;
        for (int i = 0; i < 3; ++i) settings.fillColor[i] = s.fill[i];
        settings.marginX = s.marginX;
        settings.marginY = s.marginY;
        settings.interpolation = s.interpolation;
        settings.clipping = s.clipping;
        settings.mode = s.mode;
        settings.autoZoom = s.autoZoom;
        settings.maxZoomPercent = s.maxZoomPercent;
        settings.latency = s.latency;
        settings.threads = s.threads;
        const bool ok = m_engine.Initialize(settings);
        m_passThrough = !RoiUsable(s);
        m_configured = m_passThrough || (Acceptable(s) && !g_gate.refused);
        Require(ok == m_configured, "Initialize gave the wrong result");
        Require(m_engine.IsInitialized() == m_configured, "IsInitialized disagrees with Initialize");
        Require(m_engine.IsPassThrough() == m_passThrough, "pass-through for the wrong region");
        m_active = m_configured && !m_passThrough;
        // In pass-through and unconfigured, a small buffer stands for any frame.
        m_frameSize = m_active ? static_cast<size_t>(m_engine.FrameSize()) : 64;
        for (GuardedFrame& frame : g_frames)
            if (frame.size() != m_frameSize) frame.Resize(m_frameSize);
        m_frameArea = m_active ? std::max(kMinFrameCost, int64_t{m_engine.Width()} * m_engine.Height()) : 1;
        m_timing = Timing{m_engine.Delay() + 1};
        m_digest = Digest(reinterpret_cast<const unsigned char*>(&ok), 1, 0xcbf29ce484222325ULL);
    }

    void Operation(FuzzedDataProvider& data) {
        switch (data.ConsumeIntegralInRange(0, 11)) {
            case 0:
                Drain();
                break;
            case 1:
                m_engine.ResetHistory();
                m_timing.Restart();
                break;
            case 2:
                Configure();
                break;
            case 3:
                NullArguments();
                break;
            default:
                Frame(data);
        }
    }

    bool SpendFrame() {
        if (m_pixelsLeft < m_frameArea) return false;
        m_pixelsLeft -= m_frameArea;
        return true;
    }

    void Frame(FuzzedDataProvider& data) {
        if (!SpendFrame()) return;
        GuardedFrame& frame = NextFrame();
        FillFrame(data, frame.Open(), frame.size(), m_active ? m_engine.Stride() : 64);
        m_input.assign(frame.data(), frame.data() + frame.size());
        bool noOutput = data.ConsumeBool();
        const bool preset = noOutput;
        const bool ok = m_engine.ProcessFrame(frame.data(), &noOutput);
        frame.CheckGuards();
        Check(ok, noOutput, preset, frame);
        if (m_active) Require(!noOutput == m_timing.ExpectOutputFromFrame(), "ProcessFrame output at the wrong call");
        Record(ok, noOutput, frame);
        frame.Close();
    }

    // DrainFrame until the engine says it is empty, as a host does at the end.
    void Drain() {
        for (int call = 0; call <= m_engine.Delay() + 1; ++call) {
            if (!SpendFrame()) return;
            GuardedFrame& frame = NextFrame();
            std::memset(frame.Open(), 0xCD, frame.size());
            m_input.assign(frame.data(), frame.data() + frame.size());
            bool noOutput = call % 2 == 0;
            const bool preset = noOutput;
            const bool ok = m_engine.DrainFrame(frame.data(), &noOutput);
            frame.CheckGuards();
            Check(ok, noOutput, preset, frame);
            Record(ok, noOutput, frame);
            frame.Close();
            if (!m_active) return;
            Require(!noOutput == m_timing.ExpectOutputFromDrain(), "DrainFrame output at the wrong call");
            if (noOutput) return;
        }
        Require(false, "the drain did not end");
    }

    GuardedFrame& NextFrame() {
        m_nextFrame ^= 1;
        return g_frames[m_nextFrame];
    }

    void NullArguments() {
        bool noOutput = false;
        unsigned char byte = 0;
        Require(m_engine.ProcessFrame(nullptr, &noOutput) == m_passThrough, "ProcessFrame took a null frame");
        Require(m_engine.ProcessFrame(&byte, nullptr) == m_passThrough, "ProcessFrame took a null flag");
        Require(m_engine.DrainFrame(nullptr, &noOutput) == m_passThrough, "DrainFrame took a null frame");
        Require(!noOutput && byte == 0, "a refused call wrote");
    }

    // What every call must satisfy, whatever the state.
    void Check(bool ok, bool noOutput, bool preset, GuardedFrame& frame) {
        const bool untouched = std::memcmp(frame.data(), m_input.data(), frame.size()) == 0;
        if (!m_active) {
            Require(ok == m_passThrough, "wrong result without an active configuration");
            Require(noOutput == preset && untouched, "an inactive engine touched the caller's data");
            return;
        }
        Require(ok, "a configured engine refused a frame");
        if (noOutput) Require(untouched, "a call without output changed the frame");
    }

    void Record(bool ok, bool noOutput, GuardedFrame& frame) {
        const unsigned char flags[2] = {ok, noOutput};
        m_digest = Digest(flags, 2, m_digest);
        m_digest = Digest(frame.data(), frame.size(), m_digest);
    }

    const Settings m_settings;
    CStabilizeVideoKernel& m_engine;
    bool m_configured = false, m_passThrough = false, m_active = false;
    size_t m_frameSize = 0;
    int m_nextFrame = 0;
    std::vector<unsigned char> m_input;  // the caller's frame as it went in
    int64_t m_frameArea = 1;
    int64_t m_pixelsLeft = 0;
    Timing m_timing;
    uint64_t m_digest = 0;
};

// Plays the input; `otherThreads` replaces its thread count by another one.
uint64_t PlayOnce(const uint8_t* bytes, size_t size, bool otherThreads, CStabilizeVideoKernel& engine) {
    FuzzedDataProvider data(bytes, size);
    Settings settings = ConsumeSettings(data);
    if (otherThreads) settings.threads = settings.threads == 1 ? 2 + static_cast<int>(size % 3) : 1;
    g_overBudget = false;
    Run run(settings, engine);
    return run.Play(data);
}

// Held for the whole process, so that the shared workers are started once
// and not for every input that asks for them.
vstab::WorkerPool g_keepWorkers;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vstab::SetAllocationGate(FuzzGate);
    g_keepWorkers.Start(4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The second play's first Initialize finds the first play's engine in
    // whatever state it was left, as a host's restart does.
    CStabilizeVideoKernel engine;
    const uint64_t first = PlayOnce(bytes, size, false, engine);
    const bool firstOverBudget = g_overBudget;
    const uint64_t second = PlayOnce(bytes, size, true, engine);
    // Output never depends on the thread count; only the memory budget may.
    if (!firstOverBudget && !g_overBudget) Require(second == first, "two thread counts gave different outputs");
    return 0;
}
