// The command line of qmvstab --raw.
#include "rawoptions.h"
#include "commandwords.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs command lines through ParseRawOptions and checks the RawOptions it fills in or the message
// it returns, where an empty string means success. Accepted and refused lines sit in tables of
// plain text that Split turns into the argument list, and every row starts with a fresh
// RawOptions, so no setting leaks into the next. Accepted rows test the parsed fields or the
// engine settings EngineSettingsFor derives from them, while refused rows look for a fragment of
// the message. The last test checks that the help text names the mode and zoom defaults.
TEST(ParseRawOptions, DefaultsMatchTheSettingsDefaults) {
    RawOptions o;
    // A refused line would make the field checks below meaningless, so the test stops here on an
    // error.
    ASSERT_EQ(ParseRawOptions({"--raw", "640x360"}, o), "");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 360);
    EXPECT_FALSE(o.roiEnabled);
    EXPECT_EQ(o.coefficients, 0);
    EXPECT_EQ(o.quality, 2);
    EXPECT_EQ(o.window, 32);
    // The OR of the three bytes is zero only if all of them are, so one check covers a black fill.
    EXPECT_EQ(o.fill[0] | o.fill[1] | o.fill[2], 0);
    EXPECT_FALSE(o.cropEnabled);
    EXPECT_EQ(o.clipping, 0);
    EXPECT_EQ(o.interpolation, 1);
    EXPECT_TRUE(o.drain);
    EXPECT_TRUE(o.motionLogPath.empty());
    // Compared with the engine's own default rather than a number, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(o.threads, vstab::EngineSettings{}.threads);
    EXPECT_FALSE(o.help || o.version);
    EXPECT_EQ(o.mode, 0);
    EXPECT_FALSE(o.autoZoom);
    // The limit has its value even while automatic zoom is off.
    EXPECT_EQ(o.maxZoomPercent, 120);
}

// One accepted command line and the condition its parsed options must meet.
struct GoodCase {
    const char* args;
    // Called after parsing; a row tests just the fields its options touch, or the engine settings
    // made from them.
    std::function<bool(const RawOptions&)> holds;
};

// Besides single values, the rows fix some general rules: a repeated option takes its last value
// (--window 8 --window 16 gives 16), options may come before --raw, and --help, -h and --version
// do without --raw.
TEST(ParseRawOptions, AcceptsEveryOption) {
    // Some rows sit on a limit: half of 70x50 is 35,25, so 34,24 are the largest margins. The two
    // fill forms differ in byte order: #0a0B0c is stored reversed, as 0c 0b 0a, while 1,2,255 is
    // stored as written.
    const GoodCase cases[] = {
        {"--raw 1x1", [](const RawOptions& o) { return o.width == 1 && o.height == 1; }},
        {"--raw 7x5 --roi 1,2,3,4",
         [](const RawOptions& o) {
             // Four different numbers, so swapped edges would show. Right and bottom lie just
             // outside the region: 1,2,3,4 is 2 wide and 2 high, and 0,0,7,5 covers a 7x5 frame.
             return o.roiEnabled && o.roi.left == 1 && o.roi.top == 2 && o.roi.right == 3 && o.roi.bottom == 4;
         }},
        {"--raw 7x5 --roi 0,0,7,5",  // the whole frame
         [](const RawOptions& o) { return o.roiEnabled && o.roi.right == 7 && o.roi.bottom == 5; }},
        {"--raw 7x5 --fill #0a0B0c",  // the file mode's form
         [](const RawOptions& o) { return o.fill[0] == 0x0c && o.fill[1] == 0x0b && o.fill[2] == 0x0a; }},
        {"--raw 7x5 --rotation", [](const RawOptions& o) { return o.coefficients == 1; }},
        {"--raw 7x5 --motion rotation", [](const RawOptions& o) { return o.coefficients == 1; }},
        {"--raw 7x5 --motion 0", [](const RawOptions& o) { return o.coefficients == 0; }},
        {"--raw 7x5 --mode precise --motion similarity",
         [](const RawOptions& o) { return o.coefficients == 2 && EngineSettingsFor(o, 7, 5).motionModel == 2; }},
        {"--raw 7x5 --quality 0", [](const RawOptions& o) { return o.quality == 0; }},
        {"--raw 7x5 --quality 3", [](const RawOptions& o) { return o.quality == 3; }},
        {"--raw 7x5 --window 4", [](const RawOptions& o) { return o.window == 4; }},
        {"--raw 7x5 --window 128", [](const RawOptions& o) { return o.window == 128; }},
        {"--raw 7x5 --window 6", [](const RawOptions& o) { return o.window == 6; }},  // the engine snaps it
        {"--raw 7x5 --fill 1,2,255",
         [](const RawOptions& o) { return o.fill[0] == 1 && o.fill[1] == 2 && o.fill[2] == 255; }},
        {"--raw 70x50 --crop 34,24",  // the largest margins: each below half the frame
         [](const RawOptions& o) { return o.cropEnabled && o.marginX == 34 && o.marginY == 24; }},
        {"--raw 7x5 --clipping 2", [](const RawOptions& o) { return o.clipping == 2; }},
        {"--raw 7x5 --clipping stretch", [](const RawOptions& o) { return o.clipping == 2; }},  // the file mode's names
        {"--raw 7x5 --interpolation nearest", [](const RawOptions& o) { return o.interpolation == 0; }},
        {"--raw 7x5 --interpolation 0", [](const RawOptions& o) { return o.interpolation == 0; }},
        {"--raw 7x5 --interpolation 2", [](const RawOptions& o) { return o.interpolation == 2; }},
        {"--raw 7x5 --motion-log m.txt", [](const RawOptions& o) { return o.motionLogPath == "m.txt"; }},
        {"--raw 7x5 --no-drain", [](const RawOptions& o) { return !o.drain; }},
        {"--raw 7x5 --threads 0", [](const RawOptions& o) { return o.threads == 0; }},
        {"--raw 7x5 --threads 8", [](const RawOptions& o) { return o.threads == 8; }},
        {"--raw 7x5 --threads 3",
         [](const RawOptions& o) { return o.threads == 3 && EngineSettingsFor(o, 7, 5).threads == 3; }},
        {"--raw 7x5 --mode precise", [](const RawOptions& o) { return o.mode == 1; }},
        {"--raw 7x5 --mode precise --mode classic", [](const RawOptions& o) { return o.mode == 0; }},
        {"--raw 7x5 --zoom auto", [](const RawOptions& o) { return o.autoZoom; }},
        {"--raw 7x5 --zoom auto --zoom off", [](const RawOptions& o) { return !o.autoZoom; }},
        {"--raw 7x5 --max-zoom 100", [](const RawOptions& o) { return o.maxZoomPercent == 100; }},
        {"--raw 7x5 --max-zoom 200", [](const RawOptions& o) { return o.maxZoomPercent == 200; }},
        {"--raw 7x5 --mode precise --latency 3",
         [](const RawOptions& o) { return o.latency == 3 && EngineSettingsFor(o, 7, 5).latency == 3; }},
        {"--raw 7x5", [](const RawOptions& o) { return EngineSettingsFor(o, 7, 5).latency == -1; }},
        {"--raw 7x5", [](const RawOptions& o) { return EngineSettingsFor(o, 7, 5).rollingShutter == 0; }},
        {"--raw 7x5 --mode precise --rolling-shutter auto",
         [](const RawOptions& o) { return EngineSettingsFor(o, 7, 5).rollingShutter == -1; }},
        {"--raw 7x5 --mode precise --rolling-shutter 80",
         [](const RawOptions& o) { return EngineSettingsFor(o, 7, 5).rollingShutter == 80; }},
        {"--raw 7x5 --mode precise --rolling-shutter 100",
         [](const RawOptions& o) { return EngineSettingsFor(o, 7, 5).rollingShutter == 100; }},
        {"--raw 7x5 --mode precise --rolling-shutter auto --rolling-shutter off",
         [](const RawOptions& o) { return EngineSettingsFor(o, 7, 5).rollingShutter == 0; }},
        // A global shutter is what the classic mode has: nothing to refuse.
        {"--raw 7x5 --rolling-shutter 0", [](const RawOptions& o) { return o.rollingShutter == 0; }},
        {"--quality 1 --raw 9x8", [](const RawOptions& o) { return o.width == 9 && o.quality == 1; }},
        {"--raw 7x5 --window 8 --window 16", [](const RawOptions& o) { return o.window == 16; }},
        {"--help", [](const RawOptions& o) { return o.help; }},
        {"-h", [](const RawOptions& o) { return o.help; }},
        {"--version", [](const RawOptions& o) { return o.version; }},
    };
    for (const GoodCase& c : cases) {
        RawOptions o;
        // A failed row does not end the loop, so the printed command line is what tells the rows
        // apart.
        EXPECT_EQ(ParseRawOptions(Split(c.args), o), "") << c.args;
        EXPECT_TRUE(c.holds(o)) << c.args;
    }
}

// One refused command line and what its message has to say.
struct BadCase {
    const char* args;
    // Only a fragment, so the rest of the wording may change. It usually holds the quoted value
    // and the option, which shows that the parser blames the right argument.
    const char* messagePart;
};

// Margins must stay below half the frame: 640x360 takes at most 319,179, so 320 and 180 are
// refused. For a width of 7 half counts as 3, so a margin of 3 is refused even though it would
// leave one column.
TEST(ParseRawOptions, RejectsWithAMessageNamingTheProblem) {
    // Numbers must be read to their end, so 8.5, 64ax36 and 50% fail, and 99999999999 fails
    // because it does not fit a 32-bit int. Names and the x of the size are case-sensitive:
    // 640X360 and NV12 are refused. Some rows combine valid options that do not go together, such
    // as --latency without the precise mode or an odd width with nv12.
    const BadCase cases[] = {
        {"", "missing --raw"},
        {"--rotation", "missing --raw"},
        {"--raw 7x5 --motion similarity", "--motion similarity needs --mode precise"},
        {"--raw 7x5 --motion scale", "'scale' for --motion"},
        {"--raw", "--raw needs a value"},
        {"--raw 640", "'640' for --raw"},
        {"--raw 640x", "'640x' for --raw"},
        {"--raw x360", "'x360' for --raw"},
        {"--raw 640x360x3", "'640x360x3' for --raw"},
        {"--raw 0x360", "'0x360' for --raw"},
        {"--raw 640x-1", "'640x-1' for --raw"},
        {"--raw 640X360", "'640X360' for --raw"},
        {"--raw 64ax36", "'64ax36' for --raw"},
        {"--raw 99999999999x2", "'99999999999x2' for --raw"},
        {"--raw 640x360 --frobnicate", "unknown option '--frobnicate'"},
        {"--raw 640x360 extra", "unknown option 'extra'"},
        {"--raw 640x360 --roi 1,2,3", "'1,2,3' for --roi"},
        {"--raw 640x360 --roi 1,2,3,4,5", "'1,2,3,4,5' for --roi"},
        {"--raw 640x360 --roi 1,,3,4", "'1,,3,4' for --roi"},
        {"--raw 640x360 --roi 1,2,3,", "'1,2,3,' for --roi"},
        {"--raw 7x5 --roi -5,90,-2147483648,2147483647", "'-5,90,-2147483648,2147483647' for --roi"},
        {"--raw 640x360 --roi 5,5,5,9", "'5,5,5,9' for --roi"},    // empty
        {"--raw 640x360 --roi 9,9,5,20", "'9,9,5,20' for --roi"},  // inverted
        {"--raw 640x360 --roi 0,0,641,360", "the region reaches outside the 640x360 frame"},
        {"--raw 640x360 --quality 4", "'4' for --quality"},
        {"--raw 640x360 --quality -1", "'-1' for --quality"},
        {"--raw 640x360 --quality two", "'two' for --quality"},
        {"--raw 640x360 --quality", "--quality needs a value"},
        {"--raw 640x360 --window 0", "'0' for --window"},
        {"--raw 640x360 --window -8", "'-8' for --window"},
        {"--raw 640x360 --window 8.5", "'8.5' for --window"},
        {"--raw 640x360 --fill 0,0,256", "'0,0,256' for --fill"},
        {"--raw 640x360 --fill -1,0,0", "'-1,0,0' for --fill"},
        {"--raw 640x360 --fill 0,0", "'0,0' for --fill"},
        {"--raw 640x360 --crop 4", "'4' for --crop"},
        {"--raw 640x360 --crop 4,4,4", "'4,4,4' for --crop"},
        {"--raw 640x360 --crop -1,0", "'-1,0' for --crop: expected MX,MY with MX, MY >= 0"},
        {"--raw 640x360 --crop 0,-1", "'0,-1' for --crop"},
        {"--raw 640x360 --crop 320,0", "--crop 320,0: each margin must be at least 0 and less than half the frame"},
        {"--raw 640x360 --crop 0,180", "(640x360 takes at most 319,179)"},
        {"--raw 7x5 --crop 3,0", "--crop 3,0: each margin"},
        {"--raw 640x360 --clipping 3", "'3' for --clipping"},
        {"--raw 640x360 --interpolation 3", "'3' for --interpolation"},
        {"--raw 640x360 --threads 9", "'9' for --threads: expected 0..8"},
        {"--raw 640x360 --threads -1", "'-1' for --threads"},
        {"--raw 640x360 --threads two", "'two' for --threads"},
        {"--raw 640x360 --interpolation +1x", "'+1x' for --interpolation"},
        {"--raw 640x360 --mode fast", "'fast' for --mode"},
        {"--raw 640x360 --mode 1", "'1' for --mode"},
        {"--raw 640x360 --zoom on", "'on' for --zoom"},
        {"--raw 640x360 --max-zoom 99", "'99' for --max-zoom"},
        {"--raw 640x360 --max-zoom 201", "'201' for --max-zoom"},
        {"--raw 640x360 --latency 2", "--latency needs --mode precise"},
        {"--raw 640x360 --mode precise --latency 65", "'65' for --latency"},
        {"--raw 640x360 --mode precise --rolling-shutter 101",
         "'101' for --rolling-shutter: expected off, auto or a readout percentage 0..100"},
        {"--raw 640x360 --mode precise --rolling-shutter -1", "'-1' for --rolling-shutter"},
        {"--raw 640x360 --mode precise --rolling-shutter on", "'on' for --rolling-shutter"},
        {"--raw 640x360 --mode precise --rolling-shutter 50%", "'50%' for --rolling-shutter"},
        {"--raw 640x360 --rolling-shutter auto", "--rolling-shutter needs --mode precise"},
        {"--raw 640x360 --mode precise --rolling-shutter", "--rolling-shutter needs a value"},
        {"--raw 640x360 --max-zoom", "--max-zoom needs a value"},
        {"--raw 640x360 --pix-fmt rgb24", "'rgb24' for --pix-fmt"},
        {"--raw 640x360 --pix-fmt NV12", "'NV12' for --pix-fmt"},
        {"--raw 641x360 --pix-fmt nv12", "--raw 641x360: the pixel format needs an even width"},
        {"--raw 640x361 --pix-fmt i420", "--raw 640x361: the pixel format needs an even width"},
        {"--raw 641x360 --pix-fmt yuyv422", "--raw 641x360: the pixel format needs an even width"},
    };
    for (const BadCase& c : cases) {
        RawOptions o;
        const std::string error = ParseRawOptions(Split(c.args), o);
        // A line that is wrongly accepted fails here too, since its empty message cannot contain
        // the fragment. The quotes in the output keep the empty command line visible.
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << "'" << c.args << "' gave: " << error;
    }
}

// Each name --pix-fmt takes gives the engine format of its planes; odd
// sizes pass where the format does not subsample.
TEST(ParseRawOptions, PixelFormatNamesGiveTheirEngineFormats) {
    using vstab::PixelFormat;
    // The first row names no format and so fixes the default. Two pairs of names share one engine
    // format: bgra and bgr0 give kBgr32, i420 and yuv420p give kI420.
    const struct {
        const char* args;
        PixelFormat format;
    } cases[] = {
        {"--raw 64x36", PixelFormat::kBgr24},
        {"--raw 63x35 --pix-fmt bgr24", PixelFormat::kBgr24},
        {"--raw 63x35 --pix-fmt bgra", PixelFormat::kBgr32},
        {"--raw 64x36 --pix-fmt bgr0", PixelFormat::kBgr32},
        {"--raw 64x36 --pix-fmt nv12", PixelFormat::kNv12},
        {"--raw 64x36 --pix-fmt i420", PixelFormat::kI420},
        {"--raw 64x36 --pix-fmt yuv420p", PixelFormat::kI420},
        {"--raw 64x35 --pix-fmt yuyv422", PixelFormat::kYuy2},
    };
    for (const auto& c : cases) {
        RawOptions o;
        // The sizes matter as well: 63x35 is odd both ways and passes for the BGR formats, and
        // 64x35 passes for yuyv422, which shares colour between neighbouring columns but not
        // between rows.
        EXPECT_EQ(ParseRawOptions(Split(c.args), o), "") << c.args;
        EXPECT_EQ(o.format, c.format) << c.args;
    }
}

TEST(ParseRawOptions, EmptyMotionLogNameIsRejected) {
    // The arguments are listed one by one below so that the empty name arrives as an argument of
    // its own.
    RawOptions o;
    EXPECT_NE(ParseRawOptions({"--raw", "8x8", "--motion-log", ""}, o).find("--motion-log"), std::string::npos);
}

}  // namespace

// --raw keeps the engine's defaults, which --help names.
TEST(RawUsage, ShowsTheModeAndZoomDefaults) {
    const std::string usage = RawUsage();
    // The parts are searched for separately, so the layout and order of the help text are free to
    // change.
    for (const char* part : {"--mode MODE", "(default classic)", "--zoom auto|off", "(default off)", "--max-zoom P",
                             "(default 120)", "bicubic"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}
