#include "filemode.h"

#include "exitstatus.h"
#include "ffmpeglog.h"
#include "filestabilizer.h"
#include "mediaerror.h"
#include "optimalpathpass.h"
#include "stopsignal.h"
#include "fileoptions.h"
#include "pathcheck.h"
#include "rawoptions.h"

#include <cstdio>
#include <filesystem>

namespace {


int ReportUsageError(const std::string& error) {
    std::fprintf(stderr, "qmvstab: %s\n(qmvstab --help lists the options)\n", error.c_str());
    return kExitUsage;
}

std::vector<NamedPath> WrittenPaths(const FileOptions& o) {
    std::vector<NamedPath> paths = {{"the output", o.output}};
    if (!o.comparePath.empty()) paths.push_back({"--compare", o.comparePath});
    if (!o.plotPath.empty()) paths.push_back({"--plot", o.plotPath});
    if (!o.motionLogPath.empty()) paths.push_back({"--motion-log", o.motionLogPath});
    return paths;
}

}  // namespace

int RunFileMode(const std::vector<std::string>& args, const char* version) {
    FileOptions options;
    const std::string error = ParseFileOptions(args, options);
    if (!error.empty()) return ReportUsageError(error);
    if (options.help) {
        std::fputs(FileUsage(), stdout);
        std::fputs("Raw streams (in --raw mode --quality is the index 0..3):\n\n", stdout);
        std::fputs(RawUsage(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        std::printf("qmvstab %s\n", version);
        return kExitSuccess;
    }
    // Nothing is opened or created before every written path is known to be
    // neither the input nor another written path.
    const std::string clash = CheckWrittenPaths(options.input, WrittenPaths(options));
    if (!clash.empty()) {
        std::fprintf(stderr, "qmvstab: %s\n", clash.c_str());
        return kExitUsage;
    }
    // Failures are reported as qmvstab's own one-line messages, with the
    // reason FFmpeg logged where it gave one.
    CaptureFfmpegLog();
    // The optimal path reads the input twice: a pipe or a pattern of images
    // cannot be.
    if (options.path == PathPlanning::kOptimal && !std::filesystem::is_regular_file(options.input))
        return ReportUsageError("--path optimal reads the input twice: '" + options.input + "' is not a file");
    FileStabilizer stabilizer(options, stderr);
    OptimalPathPass pass(options);
    if (options.path == PathPlanning::kOptimal) {
        InstallStopHandlers();
        try {
            pass.Run();
        } catch (const MediaError& error) {
            if (const int signo = StopSignal()) {
                std::fprintf(stderr, "qmvstab: stopped by %s\n", StopSignalName(signo));
                return kExitSignalBase + signo;
            }
            std::fprintf(stderr, "qmvstab: %s\n", error.what());
            return kExitFailure;
        }
        stabilizer.UsePlannedPath(&pass.Frames(), pass.Seconds());
    }
    return stabilizer.Run();
}
