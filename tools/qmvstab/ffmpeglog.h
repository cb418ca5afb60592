// FFmpeg's log, kept off the terminal: qmvstab reports failures as its own
// one-line messages and adds the last error FFmpeg logged as the reason.
#pragma once

#include <string>

// Routes FFmpeg's log into the store below; nothing is printed unless
// `echo` (--verbose), which also prints FFmpeg's warnings and errors as
// FFmpeg itself does ("[h264 @ 0x...] ...").
void CaptureFfmpegLog(bool echo = false);

// The last line FFmpeg logged at error level or worse since the last
// ClearFfmpegError, without its trailing newline; empty if none.
std::string LastFfmpegError();
void ClearFfmpegError();

// "text" or "text (last FFmpeg error)" when FFmpeg logged one.
std::string WithFfmpegReason(const std::string& text);
