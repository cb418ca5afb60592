/*
 * Runs the stabilizer over raw frames from one stdio stream to another. RunRaw makes a RawRun,
 * which sets up the engine and its buffers, then reads, converts, processes and writes frame by
 * frame, drains what the engine still holds and flushes. One stream buffer and one engine buffer
 * serve both directions, so a frame must be written out before the next is read. The free
 * functions convert between the stream's top-down, unpadded rows and the engine's layout, and also
 * build the motion log lines. Failures are reported where they happen and reach the caller as an
 * exit status.
 */
#include "rawstream.h"

#include "exitstatus.h"
#include "stabilizevideokernel.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __MINGW_PRINTF_FORMAT
#define QMVSTAB_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define QMVSTAB_PRINTF_FORMAT printf
#endif

namespace {

// Only for widths the engine accepts: RowPad computes 3 * width in int.
size_t EngineStride(int width) { return 3 * static_cast<size_t>(width) + CStabilizeVideoKernel::RowPad(width); }

std::string FormatMotion(const MotionEstimate& m) {
    char text[64];
    // 17 significant digits are enough to read any double back exactly.
    std::snprintf(text, sizeof(text), "%d %d %.17g", static_cast<int>(m.dx), static_cast<int>(m.dy), m.angle);
    return text;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The streams are borrowed and left open; the motion log is the one file it closes. The options
// are kept by reference and must outlive the object. Counters and flags are not reset, so an
// object serves for one run.
class RawRun {
public:
    RawRun(const RawOptions& o, std::FILE* in, std::FILE* out, std::FILE* err)
        : m_options(o), m_in(in), m_out(out), m_err(err) {}

    int Run() {
        // Both steps come before the first read, so a bad setup or log path fails without
        // consuming input.
        if (!Configure() || !OpenMotionLog()) return kExitFailure;
        // A truncated frame still lets the frames before it come out, drain included.
        const bool complete = ProcessInput();
        // ProcessInput returns false for a failed call as well as for a truncated frame; m_failed
        // tells them apart, and only the truncated case goes on.
        if (m_failed) return kExitFailure;
        if (m_options.drain && !m_engine.IsPassThrough() && !Drain()) return kExitFailure;
        // Flushes the good frames before the truncation is reported and the run ends in failure.
        if (!Finish()) return kExitFailure;
        if (!complete) {
            Report("input ends in a truncated frame (%zu of %zu bytes) after %d complete frames", m_truncatedBytes,
                   m_picture.size(), m_inputFrames);
            return kExitFailure;
        }
        return kExitSuccess;
    }

private:
    // printf-style, checked as such by the compiler (mingw-w64's own printf,
    // which knows %zu, on Windows).
    [[gnu::format(QMVSTAB_PRINTF_FORMAT, 2, 3)]] void Report(const char* format, ...) {
        // Written in three parts, so that the format needs no prefix or line end of its own.
        std::fputs("qmvstab: ", m_err);
        va_list args;
        va_start(args, format);
        std::vfprintf(m_err, format, args);
        va_end(args);
        std::fputc('\n', m_err);
    }

    bool Configure() {
        // The order of the tests matters: EngineStride may be called only after w has passed the
        // limit.
        const int w = m_options.width, h = m_options.height;
        // The engine's own size limit, checked here too since pass-through
        // accepts any size and the buffers below must not overflow.
        if (w > CStabilizeVideoKernel::kMaxDimension || h > CStabilizeVideoKernel::kMaxDimension ||
            EngineStride(w) * static_cast<size_t>(h) > static_cast<size_t>(INT_MAX)) {
            Report("frame size %dx%d is too large", w, h);
            return false;
        }
        vstab::EngineSettings settings = EngineSettingsFor(m_options, w, h);
        settings.format = m_options.format;
        if (!m_engine.Initialize(settings)) {
            Report("the engine refuses %dx%d frames with these options", w, h);
            return false;
        }
        const vstab::FrameLayout layout = vstab::FrameLayout::Packed(m_options.format, w, h);
        // BGR24 rows carry padding in the engine but none in the stream, so the two sizes can
        // differ. Both buffers are sized for the input and reused for the output, which therefore
        // must not be larger than the input frame.
        m_picture.resize(StreamFrameSize(m_options.format, w, h));
        m_frame.resize(m_options.format == vstab::PixelFormat::kBgr24 ? EngineStride(w) * h : layout.size);
        return true;
    }

    bool OpenMotionLog() {
        if (m_options.motionLogPath.empty()) return true;
        m_motionLog.reset(std::fopen(m_options.motionLogPath.c_str(), "w"));
        if (!m_motionLog) Report("cannot write the motion log '%s': %s", m_options.motionLogPath.c_str(), std::strerror(errno));
        return m_motionLog != nullptr;
    }

    // Reads and stabilizes every whole frame; false if the input ended
    // inside a frame (or a call failed: m_failed).
    bool ProcessInput() {
        for (;;) {
            // fread waits until the frame is full, so a short count means the end of the input or
            // an error, even on a pipe that delivers small pieces.
            const size_t got = std::fread(m_picture.data(), 1, m_picture.size(), m_in);
            // Tested before the count of 0 below, or a read error on a frame boundary would pass
            // for a normal end.
            if (got < m_picture.size() && std::ferror(m_in)) {
                Report("cannot read the input: %s", std::strerror(errno));
                m_failed = true;
                return false;
            }
            if (got == 0) return true;
            if (got < m_picture.size()) {
                // BGR24 frames of 4x2 take 24 bytes: an input of 60 bytes gives two frames and
                // then 12 bytes here.
                m_truncatedBytes = got;
                return false;
            }
            // Counted before processing, so messages and log lines number frames from 1.
            ++m_inputFrames;
            if (!ProcessOne()) return false;
        }
    }

    bool ProcessOne() {
        PackEngineFrame(m_options.format, m_picture.data(), m_options.width, m_options.height, m_frame.data());
        bool noOutput = false;
        if (!m_engine.ProcessFrame(m_frame.data(), &noOutput)) {
            Report("the engine failed on frame %d", m_inputFrames);
            m_failed = true;
            return false;
        }
        // Each processed frame gets one line, whether or not a picture came out. The correction is
        // left out when none did.
        if (m_engine.IsPassThrough())
            LogLine(std::to_string(m_inputFrames) + " - pass");
        else
            LogLine(MotionLogLine(m_inputFrames, m_engine.LastEstimate(), noOutput ? nullptr : m_engine.LastCorrection(),
                                  m_engine.LastEstimateStartsShot()));
        // A frame the engine holds back is no failure; there is just nothing to write yet.
        return noOutput || WriteOutput();
    }

    bool Drain() {
        // Numbers go on after the last input frame: after 100 frames the first drained line is
        // 101. These lines have no estimate, since no new picture was read.
        for (int number = m_inputFrames + 1;; ++number) {
            bool noOutput = false;
            if (!m_engine.DrainFrame(m_frame.data(), &noOutput)) {
                Report("the engine failed to drain");
                return false;
            }
            // The engine has nothing left, which is the loop's only successful end.
            if (noOutput) return true;
            LogLine(MotionLogLine(number, nullptr, m_engine.LastCorrection()));
            if (!WriteOutput()) return false;
        }
    }

    bool WriteOutput() {
        // The engine is asked for the size because cropped output is smaller than the input.
        const int w = m_engine.OutputWidth(), h = m_engine.OutputHeight();
        UnpackEngineFrame(m_options.format, m_frame.data(), w, h, m_picture.data());
        const size_t size = StreamFrameSize(m_options.format, w, h);
        if (std::fwrite(m_picture.data(), 1, size, m_out) != size) {
            Report("cannot write the output: %s", std::strerror(errno));
            // Without this, Run would take the false from ProcessOne for a truncated input and go
            // on to drain.
            m_failed = true;
            return false;
        }
        return true;
    }

    void LogLine(const std::string& line) {
        if (m_motionLog) std::fprintf(m_motionLog.get(), "%s\n", line.c_str());
    }

    bool Finish() {
        // Written bytes may still sit in the stdio buffer, so a full disk or closed pipe may show
        // up only here.
        bool ok = std::fflush(m_out) == 0;
        if (!ok) Report("cannot write the output: %s", std::strerror(errno));
        // Closed by hand because the result tells whether the buffered lines were written;
        // release() keeps the destructor from closing the file a second time.
        if (m_motionLog && std::fclose(m_motionLog.release()) != 0) {
            Report("cannot write the motion log '%s'", m_options.motionLogPath.c_str());
            ok = false;
        }
        return ok;
    }

    const RawOptions& m_options;
    std::FILE* m_in;
    std::FILE* m_out;
    std::FILE* m_err;
    CStabilizeVideoKernel m_engine;
    FilePtr m_motionLog;
    std::vector<unsigned char> m_picture;  // one stream frame
    // Input for ProcessFrame, and also where it and DrainFrame leave the output picture.
    std::vector<unsigned char> m_frame;    // one engine frame, input size
    int m_inputFrames = 0;
    size_t m_truncatedBytes = 0;
    bool m_failed = false;
};

}  // namespace

void PackEngineFrame(const unsigned char* picture, int width, int height, unsigned char* frame) {
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    const size_t stride = EngineStride(width);
    for (int y = 0; y < height; ++y) {
        // Rows change order: with a height of 3, picture row 0 goes to frame row 2. The
        // multiplication is done in size_t to keep large frames from overflowing int.
        unsigned char* row = frame + static_cast<size_t>(height - 1 - y) * stride;
        std::memcpy(row, picture + static_cast<size_t>(y) * rowBytes, rowBytes);
        // Clears the padding, which would otherwise keep bytes from the buffer's earlier use.
        std::memset(row + rowBytes, 0, stride - rowBytes);
    }
}

void UnpackEngineFrame(const unsigned char* frame, int width, int height, unsigned char* picture) {
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    // Computed from the width passed in, which for cropped output is not the input's; the padding
    // is dropped.
    const size_t stride = EngineStride(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(picture + static_cast<size_t>(y) * rowBytes, frame + static_cast<size_t>(height - 1 - y) * stride,
                    rowBytes);
}

size_t StreamFrameSize(vstab::PixelFormat format, int width, int height) {
    // 1920x1080 gives 6,220,800 bytes. BGR24 is worked out here because the stream's rows have no
    // padding.
    if (format == vstab::PixelFormat::kBgr24) return 3 * static_cast<size_t>(width) * height;
    return vstab::FrameLayout::Packed(format, width, height).size;
}

// The other formats' stream frames are the engine's packed layout, RGB32's
// rows in the other order.
void PackEngineFrame(vstab::PixelFormat format, const unsigned char* picture, int width, int height,
                     unsigned char* frame) {
    if (format == vstab::PixelFormat::kBgr24) return PackEngineFrame(picture, width, height, frame);
    const vstab::FrameLayout layout = vstab::FrameLayout::Packed(format, width, height);
    // Stream and engine agree byte for byte here, planes included, so one copy will do.
    if (!layout.bottomUp) {
        std::memcpy(frame, picture, layout.size);
        return;
    }
    // Only the first plane's pitch is used, so this works for a bottom-up layout with a single
    // plane and equal row length on both sides.
    const size_t pitch = static_cast<size_t>(layout.planes[0].pitch);
    for (int y = 0; y < height; ++y) std::memcpy(frame + (height - 1 - y) * pitch, picture + y * pitch, pitch);
}

void UnpackEngineFrame(vstab::PixelFormat format, const unsigned char* frame, int width, int height,
                       unsigned char* picture) {
    // Flipping rows is its own inverse.
    if (format == vstab::PixelFormat::kBgr24) return UnpackEngineFrame(frame, width, height, picture);
    PackEngineFrame(format, frame, width, height, picture);
}

std::string MotionLogLine(int number, const MotionEstimate* estimate, const MotionEstimate* correction, bool cut) {
    // A frame with both motions that starts a shot gives "12 3 -1 0.25 -2 1 -0.125 cut": number,
    // estimate, correction, mark. Without an estimate a "-" takes its place, so a line with
    // neither motion is "1 -".
    std::string line = std::to_string(number) + ' ' + (estimate ? FormatMotion(*estimate) : "-");
    if (correction) line += ' ' + FormatMotion(*correction);
    if (cut) line += " cut";
    return line;
}

int RunRaw(const RawOptions& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    return RawRun(options, in, out, err).Run();
}
