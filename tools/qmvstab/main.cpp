// qmvstab: stabilizes a video file (file mode, where built with FFmpeg) or a
// raw BGR24 video stream (--raw) with the stabilization engine.
#include "exitstatus.h"
#include "rawoptions.h"
#include "rawstream.h"

#ifdef QMVSTAB_HAVE_FFMPEG
#include "filemode.h"
#include "fileoptions.h"
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef QMVSTAB_VERSION
#define QMVSTAB_VERSION "unknown"
#endif

namespace {

// Frames are bytes: no newline translation on Windows.
void UseBinaryStdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

int UsageError(const std::string& error) {
    std::fprintf(stderr, "qmvstab: %s (qmvstab --help lists the options)\n", error.c_str());
    return kExitUsage;
}

// A standard descriptor closed at the start would be taken by the next file
// opened, and messages or frames would go into it: each gets /dev/null.
void GuardStandardDescriptors() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
#endif
}

int RunRawMode(const std::vector<std::string>& args) {
    UseBinaryStdio();
    RawOptions options;
    const std::string error = ParseRawOptions(args, options);
    if (!error.empty()) return UsageError(error);
    if (options.help) {
        std::fputs(RawUsage(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        std::puts("qmvstab " QMVSTAB_VERSION);
        return kExitSuccess;
    }
    return RunRaw(options, stdin, stdout, stderr);
}

#ifndef QMVSTAB_HAVE_FFMPEG
bool Has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}
#endif

bool TakesValue(const std::string& arg) {
#ifdef QMVSTAB_HAVE_FFMPEG
    if (FileOptionTakesValue(arg)) return true;
#endif
    return RawOptionTakesValue(arg);
}

// The raw mode is asked for by a --raw option, not by a value that happens
// to be spelt so (--motion-log --raw names a file).
bool AsksForRawMode(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--raw") return true;
        if (TakesValue(args[i])) ++i;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    GuardStandardDescriptors();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (AsksForRawMode(args)) return RunRawMode(args);
#ifdef QMVSTAB_HAVE_FFMPEG
    return RunFileMode(args, QMVSTAB_VERSION);
#else
    // Without FFmpeg only the raw mode exists.
    if (args.empty() || Has(args, "--help") || Has(args, "-h") || Has(args, "--version")) return RunRawMode(args);
    return UsageError("this build reads no media files (built without FFmpeg); use --raw WxH");
#endif
}
