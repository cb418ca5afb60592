/*
 * Redraws one terminal line in place, using a carriage return and the escape code that erases to
 * the end of the line. Update drops calls that come within 250 ms of the last drawing. Clear
 * resets the drawn mark, so the next Update draws at once.
 */
#include "progressline.h"

#include <algorithm>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string MinutesSeconds(double seconds) {
    // Rounds to the nearest second: 89.6 becomes 90 and prints as "1:30".
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof(text), "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool enabled, int64_t total)
    : m_out(out), m_enabled(enabled), m_total(total), m_start(Clock::now()) {}

std::string ProgressLine::Format(int64_t done, int64_t total, double seconds) {
    // Speed is the average since the start, and 0 before time has passed, which also makes the
    // time left 0.
    const double fps = seconds > 0 ? done / seconds : 0.0;
    char text[128];
    if (total > 0) {
        const double left = fps > 0 ? std::max<int64_t>(0, total - done) / fps : 0.0;
        // 50 of 200 frames after 2 seconds: "frame 50 of 200 (25%), 25.0 fps, 0:06 left".
        std::snprintf(text, sizeof(text), "frame %lld of %lld (%d%%), %.1f fps, %s left", static_cast<long long>(done),
                      static_cast<long long>(total), static_cast<int>(std::min<int64_t>(100, 100 * done / total)), fps,
                      MinutesSeconds(left).c_str());
    } else {
        std::snprintf(text, sizeof(text), "frame %lld, %.1f fps", static_cast<long long>(done), fps);
    }
    return text;
}

void ProgressLine::Update(int64_t done) {
    if (!m_enabled) return;
    const Clock::time_point now = Clock::now();
    if (m_drawn && now - m_lastDrawn < kRedrawInterval) return;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    std::fprintf(m_out, "\r%s\x1b[K", Format(done, m_total, seconds).c_str());
    std::fflush(m_out);
    m_lastDrawn = now;
    m_drawn = true;
}

void ProgressLine::Clear() {
    if (!m_drawn) return;
    std::fputs("\r\x1b[K", m_out);
    std::fflush(m_out);
    m_drawn = false;
}
