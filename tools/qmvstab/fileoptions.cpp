#include "fileoptions.h"

#include "optiontext.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

namespace {

using optiontext::Bad;
using optiontext::ParseInt;
using optiontext::ParseIntList;

using ValueHandler = std::function<std::string(const std::string& option, const std::string& value, FileOptions&)>;

// An int in [low, high], stored as value + offset.
ValueHandler Range(int FileOptions::*field, int low, int high, int offset = 0) {
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        const std::optional<int> parsed = ParseInt(value);
        if (!parsed || *parsed < low || *parsed > high)
            return Bad(option, value, std::to_string(low) + ".." + std::to_string(high));
        o.*field = *parsed + offset;
        return std::string();
    };
}

// One of `names` (stored as its position) or that position as a number.
ValueHandler Named(int FileOptions::*field, std::vector<std::string> names) {
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        const auto found = std::find(names.begin(), names.end(), value);
        const std::optional<int> number = ParseInt(value);
        if (found != names.end()) {
            o.*field = static_cast<int>(found - names.begin());
        } else if (number && *number >= 0 && *number < static_cast<int>(names.size())) {
            o.*field = *number;
        } else {
            std::string expected;
            for (size_t i = 0; i < names.size(); ++i)
                expected += (i ? ", " : "") + names[i] + " (" + std::to_string(i) + ")";
            return Bad(option, value, expected);
        }
        return std::string();
    };
}

ValueHandler Text(std::string FileOptions::*field, const char* expected) {
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        if (value.empty()) return Bad(option, value, expected);
        o.*field = value;
        return std::string();
    };
}

ValueHandler Carry(CarryMode FileOptions::*field) {
    return [=](const std::string& option, const std::string& value, FileOptions& o) {
        static const std::map<std::string, CarryMode> kModes = {
            {"auto", CarryMode::kAuto}, {"copy", CarryMode::kCopy}, {"none", CarryMode::kNone}};
        const auto mode = kModes.find(value);
        if (mode == kModes.end()) return Bad(option, value, "auto, copy or none");
        o.*field = mode->second;
        return std::string();
    };
}

std::string ParseWindow(const std::string& option, const std::string& value, FileOptions& o) {
    const std::optional<int> parsed = ParseInt(value);
    if (!parsed || std::find(std::begin(kSmoothingWindows), std::end(kSmoothingWindows), *parsed) ==
                       std::end(kSmoothingWindows))
        return Bad(option, value, "4, 8, 12, 16, 24, 32, 64 or 128");
    o.window = *parsed;
    return {};
}

std::string ParseSmoothing(const std::string& option, const std::string& value, FileOptions& o) {
    const std::optional<int> level = ParseInt(value);
    if (!level || *level < 1 || *level > 8) return Bad(option, value, "1..8");
    o.window = kSmoothingWindows[*level - 1];
    return {};
}

std::optional<int> HexByte(std::string_view digits) {
    int value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + 2, value, 16);
    if (error != std::errc() || stop != digits.data() + 2) return std::nullopt;
    return value;
}

// '#RRGGBB' (the '#' may be left out); the engine takes blue, green, red.
std::string ParseFill(const std::string& option, const std::string& value, FileOptions& o) {
    std::string_view hex(value);
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), isHex)) return Bad(option, value, "#RRGGBB");
    for (int i = 0; i < 3; ++i) o.fill[2 - i] = static_cast<unsigned char>(*HexByte(hex.substr(2 * i, 2)));
    return {};
}

std::string ParseRoi(const std::string& option, const std::string& value, FileOptions& o) {
    const auto parts = ParseIntList(value, 4);
    if (!parts) return Bad(option, value, "L,T,R,B");
    o.roiEnabled = true;
    o.roi = RECT{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
    return {};
}

std::string ParseCrop(const std::string& option, const std::string& value, FileOptions& o) {
    const auto parts = ParseIntList(value, 2);
    if (!parts || (*parts)[0] < 0 || (*parts)[1] < 0) return Bad(option, value, "MX,MY with MX, MY >= 0");
    o.cropEnabled = true;
    o.marginX = (*parts)[0];
    o.marginY = (*parts)[1];
    return {};
}

const std::map<std::string, ValueHandler>& ValueOptions() {
    static const std::map<std::string, ValueHandler> options = {
        {"--roi", ParseRoi},
        // The property page numbers quality 1 (highest) to 4; the engine 0 to 3.
        {"--quality", Range(&FileOptions::qualityIndex, 1, 4, -1)},
        {"--quality-index", Range(&FileOptions::qualityIndex, 0, 3)},
        {"--smoothing", ParseSmoothing},
        {"--window", ParseWindow},
        {"--fill", ParseFill},
        {"--crop", ParseCrop},
        {"--clipping", Named(&FileOptions::clipping, {"outline", "crop", "stretch"})},
        {"--interpolation", Named(&FileOptions::interpolation, {"nearest", "bilinear"})},
        {"--motion-log", Text(&FileOptions::motionLogPath, "a file name")},
        {"--codec", Text(&FileOptions::codec, "an encoder name")},
        {"--crf", Range(&FileOptions::crf, 0, 51)},
        {"--preset", Text(&FileOptions::preset, "an encoder preset")},
        {"--plot", Text(&FileOptions::plotPath, "a file name ending in .svg or .png")},
        {"--compare", Text(&FileOptions::comparePath, "a file name")},
        {"--audio", Carry(&FileOptions::audio)},
        {"--subtitles", Carry(&FileOptions::subtitles)},
    };
    return options;
}

bool ApplyFlag(const std::string& arg, FileOptions& o) {
    if (arg == "--rotation")
        o.coefficients = 1;
    else if (arg == "--quiet" || arg == "-q")
        o.quiet = true;
    else if (arg == "--keep-partial")
        o.keepPartial = true;
    else if (arg == "--help" || arg == "-h")
        o.help = true;
    else if (arg == "--version")
        o.version = true;
    else
        return false;
    return true;
}

bool EndsWith(const std::string& text, const char* suffix) {
    const std::string_view s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

std::string CheckFiles(const FileOptions& o) {
    if (o.input.empty() || o.output.empty()) return "missing INPUT and OUTPUT file names (or --raw WxH)";
    if (!o.plotPath.empty() && !EndsWith(o.plotPath, ".svg") && !EndsWith(o.plotPath, ".png"))
        return "invalid value '" + o.plotPath + "' for --plot: expected a file name ending in .svg or .png";
    return {};
}

// Positional arguments fill INPUT, then OUTPUT.
std::string TakeFileName(const std::string& arg, FileOptions& o) {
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

std::string ParseFileOptions(const std::vector<std::string>& args, FileOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (ApplyFlag(arg, options)) continue;
        if (arg.size() < 2 || arg[0] != '-') {
            const std::string error = TakeFileName(arg, options);
            if (!error.empty()) return error;
            continue;
        }
        const auto handler = ValueOptions().find(arg);
        if (handler == ValueOptions().end()) return "unknown option '" + arg + "'";
        if (i + 1 == args.size()) return "option " + arg + " needs a value";
        const std::string error = handler->second(arg, args[++i], options);
        if (!error.empty()) return error;
    }
    if (options.help || options.version) return {};
    return CheckFiles(options);
}

const char* FileUsage() {
    return "usage: qmvstab INPUT OUTPUT [options]\n"
           "\n"
           "Stabilizes the first video stream of INPUT (any file FFmpeg reads) and\n"
           "writes OUTPUT, whose container follows its extension (a pattern such as\n"
           "seq/f_%03d.png writes an image sequence). Audio and subtitle streams are\n"
           "copied where the container holds them; time stamps, frame rate, rotation,\n"
           "colour and HDR metadata are kept; every input frame comes out. Outputs are\n"
           "written under hidden names beside their targets and renamed at the end.\n"
           "\n"
           "stabilization:\n"
           "  --smoothing 1..8       smoothing strength: windows of 4, 8, 12, 16, 24, 32,\n"
           "                         64, 128 frames (default 6 = 32 frames)\n"
           "  --window N             the same as a frame count (default 32)\n"
           "  --quality 1..4         motion estimation quality as the property page shows\n"
           "                         it, 1 highest (default 3)\n"
           "  --quality-index 0..3   the same as the engine's index, 0 highest (default 2)\n"
           "  --rotation             correct rotation as well as translation\n"
           "                         (default: translation only)\n"
           "  --roi L,T,R,B          region used for motion estimation, pixels, top-down,\n"
           "                         right/bottom exclusive (default: the whole frame)\n"
           "  --fill '#RRGGBB'       colour of the uncovered border (default #000000)\n"
           "  --crop MX,MY           crop margins in pixels, each below half the frame\n"
           "                         (default: none)\n"
           "  --clipping MODE        outline (0), crop (1): output shrinks to W-2*MX x\n"
           "                         H-2*MY, rounded down to even sizes for 4:2:0 codecs,\n"
           "                         or stretch (2): crop and scale back (default outline)\n"
           "  --interpolation MODE   nearest (0) or bilinear (1) (default bilinear)\n"
           "\n"
           "encoding:\n"
           "  --codec NAME           video encoder (default libx264)\n"
           "  --crf 0..51            constant rate factor, lower is better (default 18)\n"
           "  --preset NAME          encoder preset (default medium)\n"
           "  --audio MODE           auto: copy audio the container holds, convert the\n"
           "                         rest to its usual codec (AAC for MP4); copy: copy\n"
           "                         or fail; none: leave audio out (default auto)\n"
           "  --subtitles MODE       the same for subtitles: auto converts text subtitles\n"
           "                         (mov_text for MP4) and leaves out the rest\n"
           "\n"
           "extra outputs:\n"
           "  --plot FILE.svg|.png   camera path measured and smoothed (x, y, angle)\n"
           "  --compare FILE         side-by-side video, labelled: input left, output\n"
           "                         right, with the input's audio\n"
           "  --motion-log FILE      per frame: number, estimate dx dy angle or -,\n"
           "                         correction dx dy angle\n"
           "\n"
           "other:\n"
           "  --quiet, -q            no progress line (it is shown only on a terminal)\n"
           "  --keep-partial         keep the output files of a run that failed or was\n"
           "                         interrupted\n"
           "  --help, --version\n"
           "\n"
           "SIGINT, SIGTERM and SIGHUP stop a run: what it wrote is removed and it exits\n"
           "with 128 + the signal number. Exit status 0 success, 1 failure, 2 usage.\n"
           "\n"
           "At the end one line on standard error gives the frames, the speed of the\n"
           "stabilizer alone and overall, and the shake before and after: the RMS of\n"
           "the measured frame-to-frame motion, and of the motion left after the\n"
           "correction (estimate(f) + correction(f) - correction(f-1)).\n"
           "\n";
}
