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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <filesystem>

namespace {


int ReportUsageError(const std::string& error) {
    std::fprintf(stderr, "qmvstab: %s (qmvstab --help lists the options)\n", error.c_str());
    return kExitUsage;
}

// An encoder this build does not have is a mistake of the command line,
// found before the input is opened.
std::string CheckEncoder(const std::string& name) {
    if (name.empty()) return {};
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec && codec->type == AVMEDIA_TYPE_VIDEO) return {};
    return "video encoder '" + name + "' is not available";
}

std::vector<NamedPath> WrittenPaths(const FileOptions& o) {
    std::vector<NamedPath> paths = {{"the output", o.output, true}};
    if (!o.comparePath.empty()) paths.push_back({"--compare", o.comparePath, true});
    if (!o.plotPath.empty()) paths.push_back({"--plot", o.plotPath});
    if (!o.motionLogPath.empty()) paths.push_back({"--motion-log", o.motionLogPath});
    return paths;
}

// Standard output has no extension to tell the container by.
std::string CheckFormat(const FileOptions& o) {
    if (!o.format.empty() && !av_guess_format(o.format.c_str(), nullptr, nullptr))
        return "unknown container '" + o.format + "' for --format (ffmpeg -muxers lists them)";
    if (o.format.empty() && IsStandardStream(o.output))
        return "writing to standard output needs --format NAME (matroska, mpegts, nut, ...)";
    return {};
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
    // Failures are reported as qmvstab's own one-line messages, with the
    // reason FFmpeg logged where it gave one; from here on, before any
    // FFmpeg call, so that none of its lines reaches the terminal.
    CaptureFfmpegLog(options.verbose);
    if (const std::string missing = CheckEncoder(options.codec); !missing.empty()) {
        std::fprintf(stderr, "qmvstab: %s\n", missing.c_str());
        return kExitUsage;
    }
    // Nothing is opened or created before every written path is known to be
    // neither the input nor another written path.
    const std::string formatError = CheckFormat(options);
    if (!formatError.empty()) return ReportUsageError(formatError);
    const std::vector<NamedPath> written = WrittenPaths(options);
    const std::string clash = CheckWrittenPaths({"the input", options.input, true}, written);
    if (!clash.empty()) {
        std::fprintf(stderr, "qmvstab: %s\n", clash.c_str());
        return kExitUsage;
    }
    const std::string unwritable = CheckWritableFolders(written);
    if (!unwritable.empty()) {
        std::fprintf(stderr, "qmvstab: %s\n", unwritable.c_str());
        return kExitFailure;
    }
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
        } catch (const MediaError& failure) {
            if (const int signo = StopSignal()) {
                std::fprintf(stderr, "qmvstab: stopped by %s\n", StopSignalName(signo));
                return kExitSignalBase + signo;
            }
            std::fprintf(stderr, "qmvstab: %s\n", failure.what());
            return kExitFailure;
        }
        stabilizer.UsePlannedPath(&pass.Frames(), pass.Seconds());
    }
    return stabilizer.Run();
}
