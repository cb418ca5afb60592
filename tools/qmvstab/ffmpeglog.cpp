#include "ffmpeglog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;  // encoders and decoders log from their own threads
std::string g_lastError;
bool g_echo = false;  // set before any FFmpeg call logs

void StoreLine(void* component, int level, const char* format, va_list args) {
    if (g_echo && level <= AV_LOG_WARNING) {
        va_list copy;
        va_copy(copy, args);
        av_log_default_callback(component, level, format, copy);
        va_end(copy);
    }
    if (level > AV_LOG_ERROR) return;
    // The message alone, without the "[component @ address]" prefix.
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    // A reason goes into qmvstab's one-line messages.
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_lastError = text;
}

}  // namespace

void CaptureFfmpegLog(bool echo) {
    g_echo = echo;
    av_log_set_callback(StoreLine);
}

std::string LastFfmpegError() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastError;
}

void ClearFfmpegError() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_lastError.clear();
}

std::string WithFfmpegReason(const std::string& text) {
    const std::string reason = LastFfmpegError();
    return reason.empty() ? text : text + " (" + reason + ")";
}
