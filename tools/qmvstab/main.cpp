// qmvstab: stabilizes a video file (file mode, where built with FFmpeg) or a
// raw BGR24 video stream (--raw) with the stabilization engine.
#include "exitstatus.h"
#include "rawoptions.h"
#include "rawstream.h"

#ifdef QMVSTAB_HAVE_FFMPEG
#include "filemode.h"
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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
    std::fprintf(stderr, "qmvstab: %s\n(qmvstab --help lists the options)\n", error.c_str());
    return kExitUsage;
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

bool Has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (Has(args, "--raw")) return RunRawMode(args);
#ifdef QMVSTAB_HAVE_FFMPEG
    return RunFileMode(args, QMVSTAB_VERSION);
#else
    // Without FFmpeg only the raw mode exists.
    if (args.empty() || Has(args, "--help") || Has(args, "-h") || Has(args, "--version")) return RunRawMode(args);
    return UsageError("this build reads no media files (built without FFmpeg); use --raw WxH");
#endif
}
