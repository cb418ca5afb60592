#include "filemode.h"

#include "filestabilizer.h"
#include "fileoptions.h"
#include "rawoptions.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int RunFileMode(const std::vector<std::string>& args, const char* version) {
    FileOptions options;
    const std::string error = ParseFileOptions(args, options);
    if (!error.empty()) {
        std::fprintf(stderr, "qmvstab: %s\n(qmvstab --help lists the options)\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(FileUsage(), stdout);
        std::fputs("Raw streams (in --raw mode --quality is the index 0..3):\n\n", stdout);
        std::fputs(RawUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("qmvstab %s\n", version);
        return 0;
    }
    // Failures are reported as qmvstab's own one-line messages.
    av_log_set_level(AV_LOG_QUIET);
    return FileStabilizer(options, stderr).Run();
}
