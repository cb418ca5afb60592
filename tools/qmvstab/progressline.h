// The progress line on standard error: frames done of the total, speed and
// time left, redrawn in place a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class ProgressLine {
public:
    // Draws nothing unless `enabled`; `total` 0 means unknown.
    ProgressLine(std::FILE* out, bool enabled, int64_t total);

    void Update(int64_t done);
    // Erases the line so that later messages start on a clean one.
    void Clear();

    // The text of the line, without the carriage return.
    static std::string Format(int64_t done, int64_t total, double seconds);

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* m_out;
    bool m_enabled;
    int64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_lastDrawn;
    bool m_drawn = false;
};
