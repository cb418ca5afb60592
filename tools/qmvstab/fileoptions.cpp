/*
 * Turns the file mode's command line into a FileOptions. One table holds a row for each option,
 * with its help text and a handler that checks the value and stores it; parsing, the usage text
 * and the question whether an option takes a value all draw on that table. Handlers and checks
 * return an empty string on success and otherwise the message for the user. Rules that involve
 * more than one option are tested after the whole line has been read.
 */
#include "fileoptions.h"

#include "optiontext.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

namespace {

using optiontext::Bad;
using optiontext::ParseInt;
using Row = OptionRow<FileOptions>;

// An int in [low, high], stored as value + offset.
Row::Apply Range(int FileOptions::*field, int low, int high, int offset = 0) {
    // Captured by copy, because the returned handler is kept in the table and outlives this call.
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        const std::optional<int> parsed = ParseInt(value);
        // The limits apply to the number as typed, before the offset, so the message shows the
        // user's own range. With limits 1..4 and offset -1, as for --quality, 3 is stored as 2, 4
        // as 3, and 0 or 5 is refused.
        if (!parsed || *parsed < low || *parsed > high)
            return Bad(option, value, std::to_string(low) + ".." + std::to_string(high));
        o.*field = *parsed + offset;
        return std::string();
    };
}

// Accepts any text but the empty one, since an empty field elsewhere means that the option was not
// given. Whether the text makes sense is settled later: CheckFiles looks at the plot's extension,
// and RunFileMode at the encoder and container names.
Row::Apply Text(std::string FileOptions::*field, const char* expected) {
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        if (value.empty()) return Bad(option, value, expected);
        o.*field = value;
        return std::string();
    };
}

// Only ever sets the field, so repeating the option changes nothing and no value is looked at.
Row::Apply Flag(bool FileOptions::*field) {
    return [=](const std::string&, const std::string&, FileOptions& o) {
        o.*field = true;
        return std::string();
    };
}

// Shared by --audio and --subtitles, which differ only in the field they fill.
Row::Apply Carry(CarryMode FileOptions::*field) {
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        static const std::map<std::string, CarryMode> kModes = {
            {"auto", CarryMode::kAuto}, {"copy", CarryMode::kCopy}, {"none", CarryMode::kNone}};
        // The match is exact, so "Copy" or "au" is refused.
        const auto mode = kModes.find(value);
        if (mode == kModes.end()) return Bad(option, value, "auto, copy or none");
        o.*field = mode->second;
        return std::string();
    };
}

// Not a Range row because it fills two fields: crfGiven tells an explicit --crf 18 from the
// default, which is also 18.
std::string ParseCrf(const std::string& option, const std::string& value, FileOptions& o) {
    const std::optional<int> parsed = ParseInt(value);
    if (!parsed || *parsed < 0 || *parsed > 51) return Bad(option, value, "0..51");
    o.crf = *parsed;
    o.crfGiven = true;
    return {};
}

// Bits per second: "800k", "2.5M", "1000000".
std::string ParseBitrate(const std::string& option, const std::string& value, FileOptions& o) {
    double number = 0;
    // Reads the longest number at the start and leaves stop at the first character after it: for
    // "2.5M" that is the M. It does not depend on the locale, so the decimal sign is a point
    // everywhere. On failure number stays 0.
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    const std::string_view suffix(stop, value.data() + value.size() - stop);
    // Scale 0 marks a suffix that is not known, so "800kb" is refused as a whole and not read as
    // 800k. A small m is not taken for mega either.
    const double scale = suffix.empty() ? 1 : suffix == "k" || suffix == "K" ? 1e3 : suffix == "M" ? 1e6 : 0;
    const double bits = number * scale;
    // Written as a negated range so that NaN, which from_chars can read and which fails every
    // comparison, is refused too. "2.5M" gives 2500000 and passes, "999" is too low, and "10000M"
    // is just the upper limit.
    if (error != std::errc() || scale == 0 || !(bits >= 1000 && bits <= 1e10))
        return Bad(option, value, "bits per second from 1k to 10000M, e.g. 800k or 2.5M");
    // A fraction of a bit is cut off. The upper limit of 1e10 does not fit in 32 bits, hence the
    // 64-bit type.
    o.bitrate = static_cast<int64_t>(bits);
    return {};
}

std::string ParseWindow(const std::string& option, const std::string& value, FileOptions& o) {
    const std::optional<int> parsed = ParseInt(value);
    // The number must be one of the listed windows; 20 is refused, not rounded to 16 or 24. The
    // message spells the list out, so it has to change together with kSmoothingWindows.
    if (!parsed || std::find(std::begin(kSmoothingWindows), std::end(kSmoothingWindows), *parsed) ==
                       std::end(kSmoothingWindows))
        return Bad(option, value, "4, 8, 12, 16, 24, 32, 64 or 128");
    o.window = *parsed;
    return {};
}

// Checks the word alone. Whether the plan fits --mode and --latency is left to ParseFileOptions,
// as those may come later on the command line.
std::string ParsePath(const std::string& option, const std::string& value, FileOptions& o) {
    if (value == "window")
        o.path = PathPlanning::kWindow;
    else if (value == "optimal")
        o.path = PathPlanning::kOptimal;
    else
        return Bad(option, value, "optimal or window");
    return {};
}

std::string ParseSmoothing(const std::string& option, const std::string& value, FileOptions& o) {
    const std::optional<int> level = ParseInt(value);
    // Also guards the array index below, so kSmoothingWindows must keep at least eight entries.
    if (!level || *level < 1 || *level > 8) return Bad(option, value, "1..8");
    // Level 1 is the first entry; level 6 reads index 5, the 32 frames the help names. This is the
    // field --window fills as well, so the option applied last decides.
    o.window = kSmoothingWindows[*level - 1];
    return {};
}

// The one description of the file mode's options, built on the first call and then shared by the
// parser, FileOptionTakesValue and FileUsage. A new option needs its row here and a field in
// FileOptions; a rule that ties it to another option belongs in ParseFileOptions.
const OptionTable<FileOptions>& Table() {
    namespace shared = sharedoptions;
    // Rows with an empty name and no handler carry a section title, and the order of the rows
    // groups the options under them. Adopt brings in rows defined in sharedoptions. The defaults
    // named in the help are plain text, so changing a default in FileOptions means changing its
    // text here too. --quality and --quality-index fill the same field: --quality 3 and
    // --quality-index 2 both store 2.
    static const OptionTable<FileOptions> table(
        {
            {"", "", "stabilization", nullptr},
            {"--smoothing", "1..8",
             "smoothing strength: windows of 4, 8, 12, 16, 24, 32,\n64, 128 frames (default 6 = 32 frames)",
             ParseSmoothing},
            {"--window", "N", "the same as a frame count (default 32)", ParseWindow},
            // The property page numbers quality 1 (highest) to 4; the engine 0 to 3.
            {"--quality", "1..4", "motion estimation quality as the property page shows\nit, 1 highest (default 3)",
             Range(&FileOptions::quality, 1, 4, -1)},
            {"--quality-index", "0..3", "the same as the engine's index, 0 highest (default 2)",
             Range(&FileOptions::quality, 0, 3)},
            Adopt<FileOptions>(shared::Rotation("the same as --motion rotation")),
            Adopt<FileOptions>(shared::Motion(
                "translation, rotation or similarity (rotation and\nscale: precise mode) (default similarity)")),
            Adopt<FileOptions>(shared::Roi("region used for motion estimation within the frame,\npixels, top-down, "
                                           "right/bottom exclusive\n(default: the whole frame)")),
            Adopt<FileOptions>(shared::Fill("colour of the uncovered border: '#RRGGBB' or blue,\n"
                                            "green, red 0..255 (default #000000)")),
            Adopt<FileOptions>(shared::Crop("crop margins in pixels, each below half the frame\n(default: none)")),
            Adopt<FileOptions>(shared::Clipping("outline (0), crop (1): output shrinks to W-2*MX x\n"
                                                "H-2*MY, rounded down to even sizes for 4:2:0 codecs,\n"
                                                "or stretch (2): crop and scale back (default outline)")),
            Adopt<FileOptions>(shared::Interpolation(
                "nearest (0), bilinear (1) or bicubic (2: precise mode\nand automatic zoom; bilinear otherwise)\n"
                "(default bicubic)")),
            Adopt<FileOptions>(shared::Mode("precise: sub-pixel motion and rendering, a Gaussian\n"
                                            "path filter; classic: whole pixels, as the DLL's\n"
                                            "default (default precise)")),
            Adopt<FileOptions>(shared::Zoom("automatic zoom that keeps the uncovered border out of\n"
                                            "the picture, up to --max-zoom (default auto)")),
            Adopt<FileOptions>(shared::MaxZoom("largest automatic zoom in percent, 100..200\n(default 120)")),
            {"--path", "PLAN",
             "window: the path smoothed over the window as the file\nis read; optimal: the whole file's path planned "
             "first\n"
             "(still, steady and evenly accelerating pieces that keep\nthe picture inside at the smallest zoom; the "
             "input is\n"
             "read twice) (precise mode; default window)",
             ParsePath},
            Adopt<FileOptions>(
                shared::Latency("frames the output lags behind the input, 0 up to half\nthe window: below half a "
                                "predictive path, for live\ncapture (precise mode; default half the window)")),
            Adopt<FileOptions>(shared::RollingShutter(
                "rows read out one after another: off, auto (measured\nfrom the video) or the readout in percent of "
                "the\nframe interval, 0..100 (precise mode; default auto)")),
            Adopt<FileOptions>(shared::Threads(
                "the engine's threads: 0 half the cores the process may\nuse (the decoder and the encoder have the "
                "rest), at\nleast 1, at most 8 (default 0); 1 also runs decoding,\ncolour conversion, the engine "
                "and encoding one after\nanother on one thread instead of as a pipeline")),
            {"", "", "encoding", nullptr},
            {"--codec", "NAME",
             "video encoder (default: libx264 where the container\nholds H.264, else the container's own: libvpx-vp9\n"
             "for WebM, libtheora for Ogg, gif, png, ...)",
             Text(&FileOptions::codec, "an encoder name")},
            {"--crf", "0..51",
             "constant rate factor, lower is better (default 18);\nencoders without one say so and keep their rate",
             ParseCrf},
            {"--bitrate", "RATE", "target video bit rate, e.g. 800k or 2.5M (default:\n--crf where the encoder has it)",
             ParseBitrate},
            {"--preset", "NAME", "encoder preset (default medium)", Text(&FileOptions::preset, "an encoder preset")},
            {"--format", "NAME",
             "the output's container by FFmpeg's name (matroska,\nmpegts, ...) rather than its extension; needed for\n"
             "- (standard output)",
             Text(&FileOptions::format, "a container name")},
            {"--audio", "MODE",
             "auto: copy audio the container holds, convert the\nrest to its own codec (AAC for MP4) or leave it out\n"
             "with a note; copy: copy or fail; none: leave audio\nout (default auto)",
             Carry(&FileOptions::audio)},
            {"--subtitles", "MODE",
             "the same for subtitles: auto converts text subtitles\n(mov_text for MP4) and leaves out the rest",
             Carry(&FileOptions::subtitles)},
            {"", "", "extra outputs", nullptr},
            {"--plot", "FILE.svg|.png", "camera path measured and smoothed (x, y, angle)",
             Text(&FileOptions::plotPath, "a file name ending in .svg or .png")},
            {"--compare", "FILE", "side-by-side video, labelled: input left, output\nright, with the input's audio",
             Text(&FileOptions::comparePath, "a file name")},
            Adopt<FileOptions>(
                shared::MotionLog("per frame: number, estimate dx dy angle or -,\ncorrection dx dy angle")),
            {"", "", "other", nullptr},
            {"--quiet, -q", "", "no progress line (it is shown only on a terminal)", Flag(&FileOptions::quiet)},
            {"--keep-partial", "",
             "keep what a run that failed or was interrupted wrote,\nthe video finished so that it plays; beside an\n"
             "existing file as NAME.partial.EXT, never over it",
             Flag(&FileOptions::keepPartial)},
            {"--verbose", "", "also FFmpeg's own warnings and errors, as FFmpeg\nprints them",
             Flag(&FileOptions::verbose)},
            Adopt<FileOptions>(shared::Help()),
            Adopt<FileOptions>(shared::Version()),
        },
        25);
    return table;
}

std::string CheckFiles(const FileOptions& o) {
    // Runs only for a real run, since --help and --version return earlier. Either name missing
    // gives the same message.
    if (o.input.empty() || o.output.empty()) return "missing INPUT and OUTPUT file names (or --raw WxH)";
    // The comparison is case-sensitive: "path.svg" passes, "path.SVG" does not. An empty plotPath
    // means no plot was asked for.
    if (!o.plotPath.empty() && !o.plotPath.ends_with(".svg") && !o.plotPath.ends_with(".png"))
        return "invalid value '" + o.plotPath + "' for --plot: expected a file name ending in .svg or .png";
    return {};
}

// Positional arguments fill INPUT, then OUTPUT.
std::string TakeFileName(const std::string& arg, FileOptions& o) {
    // An empty field marks a place still free, so the order of the names decides: in "a.mp4 b.mp4
    // c.mp4" the first is the input, the second the output, and the third is refused.
    if (o.input.empty()) {
        o.input = arg;
    } else if (o.output.empty()) {
        o.output = arg;
    } else {
        return "unexpected argument '" + arg + "' (INPUT and OUTPUT are already given)";
    }
    return {};
}

}  // namespace

// Returns the first error found, or an empty string. After an error the options may be partly
// filled, so the caller must not use them.
std::string ParseFileOptions(const std::vector<std::string>& args, FileOptions& options) {
    // TakeFileName is handed over to receive the positional arguments.
    const std::string error = Table().Parse(args, options, TakeFileName);
    if (!error.empty()) return error;
    // Help and version need no file names and no consistent settings, so the checks below are
    // skipped.
    if (options.help || options.version) return {};
    // From here on the checks look at the finished options, not at single arguments, so "--path
    // optimal --mode classic" fails the same way in either order.
    if (const std::string latency = LatencyError(options); !latency.empty()) return latency;
    if (const std::string shutter = RollingShutterError(options); !shutter.empty()) return shutter;
    if (options.path == PathPlanning::kOptimal && options.mode != vstab::EngineSettings::kPrecise)
        return "--path optimal needs --mode precise";
    // kHalfWindow is the value for a lag of half the window; with a planned path any other setting
    // is refused, not ignored.
    if (options.path == PathPlanning::kOptimal && options.latency != vstab::EngineSettings::kHalfWindow)
        return "--path optimal plans the whole file: --latency is for --path window";
    if (std::string motion = MotionModelError(options); !motion.empty()) return motion;
    // Comes last, so a conflict between options is reported before a missing file name.
    return CheckFiles(options);
}

// Answered from the table the parser uses, so the two cannot disagree.
bool FileOptionTakesValue(const std::string& arg) { return Table().TakesValue(arg); }

const char* FileUsage() {
    // Static because the caller gets a bare pointer into it: a local string would be gone on
    // return. The option list in the middle comes from the table, while the text around it is kept
    // by hand and must follow changes in behaviour, such as the exit statuses.
    static const std::string usage =
        "usage: qmvstab INPUT OUTPUT [options]\n"
        "\n"
        "Stabilizes the first video stream of INPUT (any file FFmpeg reads) and\n"
        "writes OUTPUT, whose container follows its extension or --format (a pattern\n"
        "such as seq/f_%03d.png writes an image sequence; - is standard input or\n"
        "output). Audio and subtitle streams are copied where the container holds\n"
        "them; time stamps, frame rate, rotation, colour and HDR metadata are kept;\n"
        "every input frame comes out. Outputs are written under hidden names beside\n"
        "their targets and renamed at the end.\n" +
        Table().Usage() +
        "\n"
        "SIGINT, SIGTERM and SIGHUP stop a run (unless ignored at its start, as under\n"
        "nohup): what it wrote is removed and it exits with 128 + the signal number.\n"
        "Exit status 0 success, 1 failure, 2 usage.\n"
        "\n"
        "At the end one line on standard error gives the frames, the speed of the\n"
        "stabilizer alone and overall, and the shake before and after: the RMS of\n"
        "the measured frame-to-frame motion, and of the motion left after the\n"
        "correction (estimate(f) + correction(f) - correction(f-1)).\n"
        "\n";
    return usage.c_str();
}
