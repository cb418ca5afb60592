// qmvstab: stabilizes a raw BGR24 video stream with the stabilization engine.
#include "rawoptions.h"
#include "rawstream.h"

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

constexpr int kExitUsage = 2;

// Frames are bytes: no newline translation on Windows.
void UseBinaryStdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    UseBinaryStdio();
    RawOptions options;
    const std::string error = ParseRawOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!error.empty()) {
        std::fprintf(stderr, "qmvstab: %s\n(qmvstab --help lists the options)\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(RawUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("qmvstab " QMVSTAB_VERSION);
        return 0;
    }
    return RunRaw(options, stdin, stdout, stderr);
}
