// Fuzzes the --raw command line: arguments are the input split at NUL bytes.
// Whatever parses must be values the raw mode can hand on: after the same
// normalisation as the raw mode, the engine accepts them for frames of at
// least 2 x 2 pixels.
#include "enginesettings.h"
#include "rawoptions.h"
#include "stabilizevideokernel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Frames larger than this are not initialized: the engine's allocations
// would dominate the run time.
constexpr int64_t kMaxEngineArea = 1 << 16;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "rawoptions fuzzer: %s\n", what);
    std::abort();
}

std::vector<std::string> SplitArguments(const uint8_t* bytes, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(bytes[i]));
    }
    return args;
}

void CheckValues(const RawOptions& o) {
    Require(o.width > 0 && o.height > 0, "a size that is not positive");
    Require(o.coefficients == 0 || o.coefficients == 1, "a motion model other than 0 or 1");
    Require(o.quality >= 0 && o.quality <= 3, "a quality outside 0..3");
    Require(o.window > 0, "a window that is not positive");
    Require(o.clipping >= 0 && o.clipping <= 2, "a clipping option outside 0..2");
    Require(o.interpolation >= 0 && o.interpolation <= 2, "an interpolation outside 0..2");
    Require(o.mode == 0 || o.mode == 1, "a mode other than 0 or 1");
    Require(o.maxZoomPercent >= 100 && o.maxZoomPercent <= 200, "a maximum zoom outside 100..200");
}

// The raw mode's binding, the one both modes use.
void CheckEngineAccepts(const RawOptions& o) {
    if (int64_t{o.width} * o.height > kMaxEngineArea || o.width < 2 || o.height < 2) return;
    CStabilizeVideoKernel engine;
    Require(engine.Initialize(EngineSettingsFor(o, o.width, o.height)), "the engine refused normalised options");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::vector<std::string> args = SplitArguments(bytes, size);
    RawOptions options;
    const std::string error = ParseRawOptions(args, options);
    RawOptions again;
    Require(ParseRawOptions(args, again) == error, "the same arguments gave another result");
    if (!error.empty() || options.help || options.version) return 0;
    CheckValues(options);
    CheckEngineAccepts(options);
    return 0;
}
