/*
 * Turns the arguments of raw mode into a RawOptions, through one table that pairs option names
 * with help texts and parsers. A row's parser first judges its value alone and stores it;
 * ParseRawOptions then checks the options against each other and the frame size, which has to wait
 * for the whole command line because options may come in any order. An empty string stands for
 * success throughout, any other string is the message for the user. The usage text and the
 * question whether an option takes a value draw on the same table, so a new row reaches them too.
 */
#include "rawoptions.h"

#include "optiontext.h"

#include <algorithm>
#include <optional>

namespace {

using optiontext::Bad;
using optiontext::ParseInt;
using optiontext::ParseIntList;
using Row = OptionRow<RawOptions>;

std::string ParseSize(const std::string& option, const std::string& value, RawOptions& o) {
    const auto parts = ParseIntList(value, 2, 'x');
    // Zero has to be refused here, since ParseRawOptions reads a width of 0 as a missing --raw.
    if (!parts || (*parts)[0] <= 0 || (*parts)[1] <= 0) return Bad(option, value, "WxH with positive W and H");
    o.width = (*parts)[0];
    o.height = (*parts)[1];
    return {};
}

// The DLL's settings take any region and normalize it against the frame
// (edges swapped into order, clamped; no pixel left passes the frames
// through): the comparisons with the DLL and its model give regions so.
std::string ParseDllRoi(const std::string& option, const std::string& value, RawOptions& o) {
    const auto parts = ParseIntList(value, 4);
    if (!parts) return Bad(option, value, "L,T,R,B");
    o.roiEnabled = true;
    // Makes ParseRawOptions skip the check of the region against the frame, so edges outside the
    // frame or in reverse order get through.
    o.roiUnchecked = true;
    o.roi = RECT{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
    return {};
}

std::string ParseQuality(const std::string& option, const std::string& value, RawOptions& o) {
    const std::optional<int> parsed = ParseInt(value);
    // The limits come from the engine's constants but the message spells them out, as does the
    // help text in Table: change them together.
    if (!parsed || *parsed < vstab::EngineSettings::kMinQuality || *parsed > vstab::EngineSettings::kMaxQuality)
        return Bad(option, value, "0..3");
    o.quality = *parsed;
    return {};
}

// Other window sizes are snapped by the engine to the nearest supported one.
std::string ParseWindow(const std::string& option, const std::string& value, RawOptions& o) {
    const std::optional<int> parsed = ParseInt(value);
    if (!parsed || *parsed <= 0) return Bad(option, value, "a positive frame count (4, 8, 12, 16, 24, 32, 64 or 128)");
    // Stored as given: --window 10 stays 10 here.
    o.window = *parsed;
    return {};
}

std::string ParsePixelFormat(const std::string& option, const std::string& value, RawOptions& o) {
    // On an unknown name o.format keeps its earlier value, as PixelFormatNamed writes only on a
    // match.
    if (!PixelFormatNamed(value, o.format)) return Bad(option, value, "bgr24, bgra, nv12, i420 or yuyv422");
    return {};
}

const OptionTable<RawOptions>& Table() {
    namespace shared = sharedoptions;
    // Built on the first call and kept for the life of the program, so parsing and usage text
    // share one table. Rows made by Adopt are options defined in sharedoptions, with the help text
    // worded here for raw mode; the rows with a parser named in them belong to this mode. The row
    // with an empty name and a null parser carries text only.
    static const OptionTable<RawOptions> table(
        {
            {"--raw", "WxH", "frame size (required)", ParseSize},
            {"", "", "options", nullptr},
            {"--pix-fmt", "FORMAT",
             "the frames' pixel format: bgr24 (default), bgra (also\nbgr0), nv12, i420 (also yuv420p) or yuyv422",
             ParsePixelFormat},
            Adopt<RawOptions>(shared::Roi(
                "region of interest (top-down, right/bottom exclusive),\nwithin the frame; default: the whole frame")),
            {"--dll-roi", "L,T,R,B",
             "any region, unchecked, normalized to the frame as the\nDLL's settings do (to compare with the DLL)",
             ParseDllRoi},
            Adopt<RawOptions>(shared::Rotation("estimate rotation as well as translation")),
            Adopt<RawOptions>(shared::Motion(
                "translation, rotation or similarity (rotation and\nscale: precise mode) (default translation)")),
            {"--quality", "0..3", "motion estimation quality (default 2)", ParseQuality},
            {"--window", "N",
             "smoothing window in frames: 4, 8, 12, 16, 24, 32, 64\nor 128 (default 32; others snap to the nearest)",
             ParseWindow},
            Adopt<RawOptions>(shared::Fill("colour of the uncovered border: blue, green, red 0..255\n"
                                           "or '#RRGGBB' (default 0,0,0)")),
            Adopt<RawOptions>(shared::Crop("enable crop margins of MX, MY pixels, each below half\nthe frame")),
            Adopt<RawOptions>(shared::Clipping(
                "0 or outline, 1 or crop (smaller frames), 2 or stretch\n(crop and scale back) (default 0)")),
            Adopt<RawOptions>(shared::Interpolation("0 or nearest, 1 or bilinear, 2 or bicubic (precise mode\nand "
                                                    "automatic zoom; bilinear otherwise) (default 1)")),
            Adopt<RawOptions>(shared::Mode("classic (whole pixels, as the DLL's default) or\n"
                                           "precise (sub-pixel motion and rendering, a Gaussian\n"
                                           "path filter) (default classic)")),
            Adopt<RawOptions>(shared::Zoom("automatic zoom that keeps the uncovered border out of\n"
                                           "the picture, up to --max-zoom (default off)")),
            Adopt<RawOptions>(shared::MaxZoom("largest automatic zoom in percent, 100..200\n(default 120)")),
            Adopt<RawOptions>(
                shared::Latency("frames the output lags behind the input, 0 up to half\nthe window: below half a "
                                "predictive path, for live\ncapture (precise mode; default half the window)")),
            Adopt<RawOptions>(shared::RollingShutter(
                "rows read out one after another: off, auto (measured\nfrom the video) or the readout in percent of "
                "the\nframe interval, 0..100 (precise mode; default off)")),
            Adopt<RawOptions>(shared::Threads(
                "the engine's threads: 0 the cores the process may use (one of\ntwo), at most 8\n(default 0)")),
            Adopt<RawOptions>(shared::MotionLog("write the per-frame motion estimates and corrections")),
            {"--no-drain", "", "do not output the frames still held at the end",
             [](const std::string&, const std::string&, RawOptions& o) {
                 // The option has no value, so the parser ignores both strings and cannot fail.
                 o.drain = false;
                 return std::string();
             }},
            Adopt<RawOptions>(shared::Help()),
            Adopt<RawOptions>(shared::Version()),
        },
        23);
    return table;
}

}  // namespace

bool PixelFormatNamed(const std::string& name, vstab::PixelFormat& format) {
    using vstab::PixelFormat;
    // Several names may lead to one format: bgra and bgr0 both give kBgr32, i420 and yuv420p both
    // give kI420. The comparison is exact, so "NV12" is not found. A name added here also belongs
    // in the help text of --pix-fmt and in the message of ParsePixelFormat.
    static const struct {
        const char* name;
        PixelFormat format;
    } kNames[] = {{"bgr24", PixelFormat::kBgr24}, {"bgra", PixelFormat::kBgr32}, {"bgr0", PixelFormat::kBgr32},
                  {"nv12", PixelFormat::kNv12},   {"i420", PixelFormat::kI420},  {"yuv420p", PixelFormat::kI420},
                  {"yuyv422", PixelFormat::kYuy2}};
    for (const auto& entry : kNames) {
        if (name == entry.name) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

std::string ParseRawOptions(const std::vector<std::string>& args, RawOptions& options) {
    // Parsers write straight into `options`, so after an error it may hold the values of the
    // arguments before the bad one.
    const std::string error = Table().Parse(args, options, nullptr);
    if (!error.empty()) return error;
    // Comes before the check for --raw, so that --help or --version works alone.
    if (options.help || options.version) return {};
    // 0 is the default and ParseSize never stores it, so it can only mean that no size was given.
    // The checks below may then rely on a positive width and height.
    if (options.width == 0) return "missing --raw WxH";
    // The first failing check ends the parse, so the user sees one message at a time, in the order
    // of these lines.
    if (const std::string latency = LatencyError(options); !latency.empty()) return latency;
    if (const std::string shutter = RollingShutterError(options); !shutter.empty()) return shutter;
    // For example, nv12 at 641x480 is refused for its odd width, and i420 at 640x481 for its odd
    // height.
    if (!vstab::FrameLayout::FitsFormat(options.format, options.width, options.height))
        return "--raw " + std::to_string(options.width) + "x" + std::to_string(options.height) +
               ": the pixel format needs an even width (and for nv12 and i420 an even height)";
    if (std::string motion = MotionModelError(options); !motion.empty()) return motion;
    // A region from --dll-roi is left out, as the engine normalizes it instead.
    if (options.roiEnabled && !options.roiUnchecked) {
        const std::string roiError = optiontext::RoiError(options.roi, options.width, options.height);
        if (!roiError.empty()) return roiError;
    }
    // The last check, so its result, empty or not, is the result of the whole parse. A check added
    // after it would be skipped whenever crop is enabled.
    if (options.cropEnabled)
        return optiontext::CropMarginError(options.marginX, options.marginY, options.width, options.height);
    return {};
}

// Asks the table that Parse uses, so the two cannot disagree about which arguments are values.
bool RawOptionTakesValue(const std::string& arg) { return Table().TakesValue(arg); }

const char* RawUsage() {
    // Static because the caller gets a bare pointer into the string, which must outlive this call.
    // The option list is appended from the table's rows.
    static const std::string usage =
        "usage: qmvstab --raw WxH [options] < in.bgr > out.bgr\n"
        "\n"
        "Stabilizes raw frames (packed BGR24 unless --pix-fmt says otherwise; top-down\n"
        "rows, no padding, as written by ffmpeg -f rawvideo -pix_fmt bgr24) read from\n"
        "standard input and writes the stabilized frames in the same form to standard\n"
        "output.\n" +
        Table().Usage();
    return usage.c_str();
}
