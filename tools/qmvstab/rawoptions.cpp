#include "rawoptions.h"

#include "optiontext.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace {

using optiontext::Bad;
using optiontext::ParseInt;
using optiontext::ParseIntList;

using ValueHandler = std::function<std::string(const std::string& option, const std::string& value, RawOptions&)>;

std::string ParseSize(const std::string& option, const std::string& value, RawOptions& o) {
    const auto parts = ParseIntList(value, 2, 'x');
    if (!parts || (*parts)[0] <= 0 || (*parts)[1] <= 0) return Bad(option, value, "WxH with positive W and H");
    o.width = (*parts)[0];
    o.height = (*parts)[1];
    return {};
}

std::string ParseRoi(const std::string& option, const std::string& value, RawOptions& o) {
    const auto parts = ParseIntList(value, 4);
    if (!parts) return Bad(option, value, "L,T,R,B");
    o.roiEnabled = true;
    o.roi = RECT{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
    return {};
}

std::string ParseFill(const std::string& option, const std::string& value, RawOptions& o) {
    const auto parts = ParseIntList(value, 3);
    const auto isByte = [](int v) { return v >= 0 && v <= 255; };
    if (!parts || !std::all_of(parts->begin(), parts->end(), isByte))
        return Bad(option, value, "B,G,R with each 0..255");
    for (int i = 0; i < 3; ++i) o.fill[i] = static_cast<unsigned char>((*parts)[i]);
    return {};
}

std::string ParseCrop(const std::string& option, const std::string& value, RawOptions& o) {
    const auto parts = ParseIntList(value, 2);
    if (!parts) return Bad(option, value, "MX,MY");
    o.cropEnabled = true;
    o.marginX = (*parts)[0];
    o.marginY = (*parts)[1];
    return {};
}

// An int option restricted to `allowed`; an empty list allows any positive value.
ValueHandler Choice(int RawOptions::*field, std::initializer_list<int> allowed, std::string expected) {
    std::vector<int> values(allowed);
    return [field, values, expected](const std::string& option, const std::string& value, RawOptions& o) {
        const std::optional<int> parsed = ParseInt(value);
        const bool ok = parsed && (values.empty() ? *parsed > 0
                                                  : std::find(values.begin(), values.end(), *parsed) != values.end());
        if (!ok) return Bad(option, value, expected);
        o.*field = *parsed;
        return std::string();
    };
}

// A word option that sets an int field to the value the word names.
ValueHandler Word(int RawOptions::*field, std::map<std::string, int> words, std::string expected) {
    return [field, words, expected](const std::string& option, const std::string& value, RawOptions& o) {
        const auto found = words.find(value);
        if (found == words.end()) return Bad(option, value, expected);
        o.*field = found->second;
        return std::string();
    };
}

std::string ParseZoom(const std::string& option, const std::string& value, RawOptions& o) {
    if (value != "auto" && value != "off") return Bad(option, value, "auto or off");
    o.autoZoom = value == "auto";
    return {};
}

std::string ParseMaxZoom(const std::string& option, const std::string& value, RawOptions& o) {
    const std::optional<int> parsed = ParseInt(value);
    if (!parsed || *parsed < 100 || *parsed > 200) return Bad(option, value, "a percentage 100..200");
    o.maxZoomPercent = *parsed;
    return {};
}

const std::map<std::string, ValueHandler>& ValueOptions() {
    static const std::map<std::string, ValueHandler> options = {
        {"--raw", ParseSize},
        {"--roi", ParseRoi},
        {"--quality", Choice(&RawOptions::quality, {0, 1, 2, 3}, "0..3")},
        // Other window sizes are snapped by the engine to the nearest supported one.
        {"--window", Choice(&RawOptions::window, {}, "a positive frame count (4, 8, 12, 16, 24, 32, 64 or 128)")},
        {"--fill", ParseFill},
        {"--crop", ParseCrop},
        {"--clipping", Choice(&RawOptions::clipping, {0, 1, 2}, "0 (outline), 1 (crop) or 2 (crop and stretch)")},
        {"--interpolation",
         Choice(&RawOptions::interpolation, {0, 1, 2}, "0 (nearest), 1 (bilinear) or 2 (bicubic)")},
        {"--mode", Word(&RawOptions::mode, {{"classic", 0}, {"precise", 1}}, "classic or precise")},
        {"--zoom", ParseZoom},
        {"--max-zoom", ParseMaxZoom},
        {"--motion-log",
         [](const std::string& option, const std::string& value, RawOptions& o) {
             if (value.empty()) return Bad(option, value, "a file name");
             o.motionLogPath = value;
             return std::string();
         }},
    };
    return options;
}

// Options without a value; false when `arg` is none of them.
bool ApplyFlag(const std::string& arg, RawOptions& o) {
    if (arg == "--rotation")
        o.coefficients = 1;
    else if (arg == "--no-drain")
        o.drain = false;
    else if (arg == "--help" || arg == "-h")
        o.help = true;
    else if (arg == "--version")
        o.version = true;
    else
        return false;
    return true;
}

}  // namespace

std::string ParseRawOptions(const std::vector<std::string>& args, RawOptions& options) {
    bool sizeGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (ApplyFlag(arg, options)) continue;
        const auto handler = ValueOptions().find(arg);
        if (handler == ValueOptions().end()) return "unknown option '" + arg + "'";
        if (i + 1 == args.size()) return "option " + arg + " needs a value";
        const std::string error = handler->second(arg, args[++i], options);
        if (!error.empty()) return error;
        sizeGiven = sizeGiven || arg == "--raw";
    }
    if (!sizeGiven && !options.help && !options.version) return "missing --raw WxH";
    return {};
}

const char* RawUsage() {
    return "usage: qmvstab --raw WxH [options] < in.bgr > out.bgr\n"
           "\n"
           "Stabilizes packed BGR24 frames (top-down rows, no padding, as written by\n"
           "ffmpeg -f rawvideo -pix_fmt bgr24) read from standard input and writes the\n"
           "stabilized frames in the same form to standard output.\n"
           "\n"
           "options:\n"
           "  --roi L,T,R,B        region of interest (top-down, right/bottom exclusive);\n"
           "                       default: the whole frame\n"
           "  --rotation           estimate rotation as well as translation\n"
           "  --quality 0..3       motion estimation quality (default 2)\n"
           "  --window N           smoothing window in frames: 4, 8, 12, 16, 24, 32, 64\n"
           "                       or 128 (default 32; others snap to the nearest)\n"
           "  --fill B,G,R         colour of the uncovered border (default 0,0,0)\n"
           "  --crop MX,MY         enable crop margins of MX, MY pixels\n"
           "  --clipping 0|1|2     0 outline, 1 crop (smaller frames), 2 crop and stretch\n"
           "                       (default 0)\n"
           "  --interpolation 0|1|2\n"
           "                       0 nearest, 1 bilinear (default), 2 bicubic (precise\n"
           "                       mode and automatic zoom; bilinear otherwise)\n"
           "  --mode classic|precise\n"
           "                       classic: whole-pixel motion and a box path filter\n"
           "                       (default); precise: sub-pixel motion and rendering,\n"
           "                       a Gaussian path filter\n"
           "  --zoom auto|off      automatic zoom that keeps the border out of the\n"
           "                       picture (default off)\n"
           "  --max-zoom P         largest automatic zoom in percent, 100..200 (default 120)\n"
           "  --motion-log FILE    write the per-frame motion estimates and corrections\n"
           "  --no-drain           do not output the frames still held at the end\n"
           "  --help, --version\n";
}
