// mfthost: streams raw BGR24 frames through the QMFVStabilize transform, as
// a Media Foundation application would, with the options, frame format and
// exit codes of `qmvstab --raw`, so that the two outputs can be compared.
#include "rawoptions.h"
#include "transformhost.h"

#include <fcntl.h>
#include <io.h>
#include <mfapi.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Time stamps of a 30 frames per second stream, in 100-nanosecond units.
constexpr LONGLONG kFrameDuration = 333333;

class CComApartment {
public:
    CComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~CComApartment() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

class CMediaFoundation {
public:
    CMediaFoundation() : m_hr(MFStartup(MF_VERSION)) {}
    ~CMediaFoundation() {
        if (SUCCEEDED(m_hr)) MFShutdown();
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

void Report(const std::string& text) { std::fprintf(stderr, "mfthost: %s\n", text.c_str()); }

// Frames in until the input ends; false when it ends inside a frame (the
// frames before it are still processed) or the transform fails.
struct StreamResult {
    int framesIn = 0;
    size_t truncatedBytes = 0;
    bool failed = false;
};

StreamResult FeedFrames(CTransformHost& host, const RawOptions& o) {
    StreamResult result;
    std::vector<unsigned char> picture(3 * static_cast<size_t>(o.width) * o.height);
    for (;;) {
        const size_t got = std::fread(picture.data(), 1, picture.size(), stdin);
        if (got < picture.size() && std::ferror(stdin)) {
            Report("cannot read the input");
            result.failed = true;
            return result;
        }
        if (got == 0) return result;
        if (got < picture.size()) {
            result.truncatedBytes = got;
            return result;
        }
        if (FAILED(host.Feed(picture.data(), result.framesIn * kFrameDuration, kFrameDuration))) {
            Report(host.LastError());
            result.failed = true;
            return result;
        }
        ++result.framesIn;
    }
}

int Run(const RawOptions& o) {
    CComApartment apartment;
    CMediaFoundation mediaFoundation;
    if (FAILED(apartment.Result()) || FAILED(mediaFoundation.Result())) {
        Report("cannot start COM and Media Foundation");
        return kExitFailure;
    }
    CTransformHost host(stdout);
    if (FAILED(host.Create()) || FAILED(host.ApplySettings(o)) || FAILED(host.Negotiate(o.width, o.height)) ||
        FAILED(host.BeginStream())) {
        Report(host.LastError());
        return kExitFailure;
    }
    const StreamResult stream = FeedFrames(host, o);
    if (stream.failed) return kExitFailure;
    if (FAILED(host.EndStream(o.drain))) {
        Report(host.LastError());
        return kExitFailure;
    }
    if (std::fflush(stdout) != 0) {
        Report("cannot write the output");
        return kExitFailure;
    }
    // A drained stream gives one frame per input frame; fewer means the
    // transform could not configure the engine for these frames and options.
    if (o.drain && host.FramesOut() != stream.framesIn) {
        Report("the transform gave " + std::to_string(host.FramesOut()) + " frames for " +
               std::to_string(stream.framesIn) + " (it refuses these frames with these options)");
        return kExitFailure;
    }
    if (stream.truncatedBytes != 0) {
        Report("input ends in a truncated frame (" + std::to_string(stream.truncatedBytes) + " of " +
               std::to_string(3 * static_cast<size_t>(o.width) * o.height) + " bytes) after " +
               std::to_string(stream.framesIn) + " complete frames");
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    RawOptions options;
    const std::string error = ParseRawOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!error.empty()) {
        std::fprintf(stderr, "mfthost: %s\n(mfthost --help lists the options)\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs("mfthost: qmvstab --raw through the QMFVStabilize transform; the same options except\n"
                   "--motion-log, which only the engine itself can write.\n\n",
                   stdout);
        std::fputs(RawUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("mfthost " QMVSTAB_VERSION);
        return 0;
    }
    if (!options.motionLogPath.empty()) {
        std::fputs("mfthost: --motion-log is not available through the transform\n", stderr);
        return kExitUsage;
    }
    return Run(options);
}
