// qmvstab's file mode run as a process on inputs that go wrong the way real
// ones do, made by the ffmpeg program at test time: audio that changes or
// jumps, damaged and joined files, signals and a closed standard error, and
// the checks of the command line. QMVSTAB_UNDER_TEST names another qmvstab to
// run instead of the one built beside the tests.
#include "childprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using childprocess::Capture;
using childprocess::Feed;
using childprocess::FreshTestFolder;
using childprocess::HasHiddenFile;
using childprocess::Quote;
using childprocess::ReadFile;
using childprocess::Shell;
using childprocess::Start;
using childprocess::WaitFor;

// A still texture seen through a window that jumps by up to 9 pixels from
// frame to frame: 160x120, 30 fps; $D is the duration in seconds.
const char* const kShaky =
    "nullsrc=s=200x160:r=30:d=$D,format=yuv420p,"
    "geq=lum='128+60*sin(X*0.3)*cos(Y*0.25)+40*sin((X+Y)*0.11)':cb='128+30*sin(Y*0.2)':cr=128,"
    "crop=160:120:'20+trunc(9*sin(n*1.9))':'20+trunc(7*cos(n*2.3))'";

// A click of 5 ms a quarter of a second into every second.
const char* const kClicks = "aevalsrc='if(between(mod(t\\,1)\\,0.25\\,0.255)\\,0.8\\,0)$C':s=$R:d=$D";

std::string Replace(std::string text, const std::string& key, const std::string& value) {
    return std::regex_replace(text, std::regex("\\$" + key), value);
}

std::string Shaky(double seconds) { return Replace(kShaky, "D", std::to_string(seconds)); }

// Clicks at `rate` Hz; `stereo` adds a silent right channel.
std::string Clicks(int rate, double seconds, bool stereo = false) {
    return Replace(Replace(Replace(kClicks, "R", std::to_string(rate)), "D", std::to_string(seconds)), "C",
                   stereo ? "|0" : "");
}

std::string Qmvstab() {
    const char* other = std::getenv("QMVSTAB_UNDER_TEST");
    return other && *other ? other : QMVSTAB_EXE;
}

int Packets(const fs::path& file, const char* streams = "v:0") {
    return std::atoi(Capture("ffprobe -v error -select_streams " + std::string(streams) +
                             " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                             Quote(file.string()))
                         .c_str());
}

// The frames the ffmpeg program decodes, each with its own time stamp.
int FramesFfmpegDecodes(const fs::path& file) {
    return std::atoi(Capture("ffmpeg -v quiet -i " + Quote(file.string()) +
                             " -map 0:v -fps_mode passthrough -f framecrc - | grep -vc '^#'")
                         .c_str());
}

std::vector<double> VideoTimes(const fs::path& file) {
    std::istringstream in(Capture("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                  "-of default=noprint_wrappers=1:nokey=1 " +
                                  Quote(file.string())));
    std::vector<double> times;
    for (double t; in >> t;) times.push_back(t);
    return times;
}

// Where the clicks of a file's audio are, in seconds from the file's start,
// as the ffmpeg program lays its samples on the time line.
std::vector<double> ClickTimes(const fs::path& file) {
    const std::string samples = Capture("ffmpeg -v error -i " + Quote(file.string()) +
                                        " -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -ar 8000 -f s16le -");
    std::vector<double> clicks;
    long last = -1;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const int16_t value = static_cast<int16_t>(static_cast<unsigned char>(samples[i]) |
                                                   (static_cast<unsigned char>(samples[i + 1]) << 8));
        const long at = static_cast<long>(i / 2);
        if (std::abs(value) < 6000) continue;
        if (last < 0 || at - last > 800) clicks.push_back(at / 8000.0);
        last = at;
    }
    return clicks;
}

// Lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct RunResult {
    int exitCode = -1;
    std::string err;
};

class QmvstabInput : public ::testing::Test {
protected:
    void SetUp() override { m_dir = FreshTestFolder("qmvstab_input_"); }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }

    // ffmpeg's arguments before the output name, e.g. "-f lavfi -i ...".
    fs::path Make(const std::string& name, const std::string& recipe) {
        const fs::path path = Path(name);
        EXPECT_EQ(Shell("ffmpeg -v error -y " + recipe + " " + Quote(path.string())), 0) << name;
        return path;
    }

    // Two files one after the other, as `cat` joins them.
    fs::path Join(const std::string& name, const fs::path& first, const fs::path& second) {
        std::ofstream(Path(name), std::ios::binary) << ReadFile(first) << ReadFile(second);
        return Path(name);
    }

    // An MPEG-TS of H.264 and MP2 or AAC audio.
    fs::path Ts(const std::string& name, double seconds, const std::string& audio, const std::string& codec = "mp2") {
        return Make(name, "-f lavfi -i \"" + Shaky(seconds) + "\" -f lavfi -i \"" + audio +
                              "\" -c:v libx264 -preset veryfast -c:a " + codec + " -f mpegts");
    }

    // A copy of `source` with `count` packets of `streams` from `index` on
    // overwritten with `fill`.
    fs::path Damaged(const std::string& name, const fs::path& source, int index, char fill, int count = 1,
                     const char* streams = "v:0") {
        const std::vector<std::string> packets =
            Lines(Capture("ffprobe -v error -select_streams " + std::string(streams) +
                          " -show_entries packet=size,pos -of csv=p=0 " + Quote(source.string())));
        std::string bytes = ReadFile(source);
        for (int i = index; i < index + count; ++i) {
            const size_t comma = packets.at(i).find(',');
            const size_t size = std::stoul(packets.at(i).substr(0, comma));
            const size_t pos = std::stoul(packets.at(i).substr(comma + 1));
            bytes.replace(pos, size, std::string(size, fill));
        }
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

    RunResult Run(const std::string& args) {
        RunResult result;
        result.exitCode = Shell("cd " + Quote(m_dir.string()) + " && " + Quote(Qmvstab()) + " " + args + " 2> " +
                                Quote(Path("err.txt").string()));
        result.err = ReadFile(Path("err.txt"));
        return result;
    }

    fs::path m_dir;
};

// The converted audio keeps every sample where the input has it: a gap in
// the time stamps stays a gap (of silence), a change of sample rate or of
// the channel count mid-stream (broadcasts switch between 5.1 and stereo)
// neither crashes nor shifts what follows, nor do packets left out because
// they do not decode.
TEST_F(QmvstabInput, ConvertedAudioStaysOnTheInputsTimeLine) {
    struct Case {
        const char* name;
        std::function<fs::path()> input;
        const char* output;
        const char* options;
        std::vector<double> clicks;  // seconds from the start
    };
    const Case cases[] = {
        {"a gap of 1.4 s in PCM, into MP4 (AAC)",
         [&] {
             return Make("gap.mkv", "-f lavfi -i \"" + Shaky(4) + "\" -f lavfi -i \"" + Clicks(44100, 4) +
                                        "\" -af \"aselect='not(between(t,1.5,2.9))'\" -c:v libx264 -preset veryfast "
                                        "-c:a pcm_s16le");
         },
         "out.mp4", "", {0.25, 1.25, 3.25}},
        {"44.1 kHz, then 48 kHz, into WebM (Opus)",
         [&] {
             return Join("rate.ts", Ts("r1.ts", 2, Clicks(44100, 2)), Ts("r2.ts", 2, Clicks(48000, 2)));
         },
         "out.webm", "--codec libvpx-vp9 --crf 40", {0.25, 1.25, 2.25, 3.25}},
        {"stereo, then mono, into WebM (Opus)",
         [&] {
             return Join("channels.ts", Ts("c1.ts", 2, Clicks(48000, 2, true)), Ts("c2.ts", 2, Clicks(48000, 2)));
         },
         "out.webm", "--codec libvpx-vp9 --crf 40", {0.25, 1.25, 2.25, 3.25}},
        {"half a second of MP2 packets that do not decode, into WebM (Opus)",
         [&] {
             const fs::path whole = Make("whole.avi", "-f lavfi -i \"" + Shaky(4) + "\" -f lavfi -i \"" +
                                                          Clicks(48000, 4) + "\" -c:v mjpeg -c:a mp2");
             return Damaged("dropout.avi", whole, 60, '\0', 20, "a");  // 1.44 s to 1.92 s
         },
         "out.webm", "--codec libvpx-vp9 --crf 40", {0.25, 1.25, 2.25, 3.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = c.input(), out = Path(c.output);
        const RunResult r = Run(Quote(in.string()) + " " + Quote(out.string()) + " " + c.options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (r.exitCode != 0) continue;
        const std::vector<double> clicks = ClickTimes(out);
        EXPECT_EQ(clicks.size(), c.clicks.size()) << ::testing::PrintToString(clicks);
        if (clicks.size() != c.clicks.size()) continue;
        // The encoders' delay and the frame granularity: a few hundredths.
        for (size_t i = 0; i < clicks.size(); ++i) EXPECT_NEAR(clicks[i], c.clicks[i], 0.04) << "click " << i;
        fs::remove(out);
    }
}

// Frames that do not decode are left out with one note, as ffmpeg leaves
// them out; MPEG-TS files joined with `cat` (whose time stamps start again)
// come out on one time line with their audio copied.
TEST_F(QmvstabInput, DamagedAndJoinedInputsGiveWhatFfmpegDecodes) {
    struct Case {
        const char* name;
        std::function<fs::path()> input;
        bool leftOut;  // a frame does not decode
    };
    const Case cases[] = {
        {"an MP4 with one H.264 packet zeroed",
         [&] {
             return Damaged("damaged.mp4", Make("base.mp4", "-f lavfi -i \"" + Shaky(4) + "\" -c:v libx264 -preset veryfast"),
                            60, '\0');
         },
         true},
        {"an MJPEG AVI with one JPEG zeroed",
         [&] { return Damaged("damaged.avi", Make("base.avi", "-f lavfi -i \"" + Shaky(4) + "\" -c:v mjpeg"), 60, '\0'); },
         true},
        {"two MPEG-TS files joined, AAC audio",
         [&] { return Join("joined.ts", Ts("j1.ts", 2, "sine=d=2", "aac"), Ts("j2.ts", 2, "sine=d=2", "aac")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = c.input(), out = Path("out.mp4");
        const RunResult r = Run(Quote(in.string()) + " " + Quote(out.string()));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (r.exitCode != 0) continue;
        const int decodable = FramesFfmpegDecodes(in);
        EXPECT_EQ(decodable, c.leftOut ? 119 : 120);
        EXPECT_EQ(Packets(out), decodable);
        const std::vector<double> times = VideoTimes(out);
        ASSERT_EQ(times.size(), static_cast<size_t>(decodable));
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_NEAR(times.back() - times.front(), 119.0 / 30, 0.002);
        // At the seam of the joined files one audio packet repeats time already there.
        EXPECT_NEAR(Packets(out, "a"), Packets(in, "a"), c.leftOut ? 0 : 1);
        const bool noted = r.err.find("qmvstab: note: 1 video frame does not decode and is left out") != std::string::npos;
        EXPECT_EQ(noted, c.leftOut) << r.err;
        fs::remove(out);
    }
}

// Under nohup, or as a background job whose SIGINT the shell ignores, the
// signal that arrives mid-run does not stop it: the run ends when its input
// does, with every frame.
TEST_F(QmvstabInput, ASignalIgnoredAtTheStartStaysIgnored) {
    const fs::path clip = Ts("clip.ts", 2, "sine=d=2", "aac");
    for (const int signo : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        const fs::path fifo = Path("in.ts"), out = Path("out.mp4");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t feeder = Feed(fifo, ReadFile(clip), true);
        const std::string err = Path("err.txt").string();
        const pid_t run = Start({Qmvstab(), fifo.string(), out.string()}, signo, [&] {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
        });
        // Its outputs are open (under their staging names) once frames came in.
        for (int tenth = 0; tenth < 300 && !HasHiddenFile(m_dir); ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the read that waits for more
        kill(run, signo);
        kill(feeder, SIGKILL);  // the end of the input
        waitpid(feeder, nullptr, 0);
        EXPECT_EQ(WaitFor(run), 0);
        EXPECT_EQ(Packets(out), 60);
        fs::remove(fifo);
        fs::remove(out);
    }
}

// Standard error piped into a reader that has gone (`| head -1`), or closed:
// the messages are lost, the run is not.
TEST_F(QmvstabInput, AClosedStandardErrorDoesNotStopTheRun) {
    const fs::path in = Make("in.mp4", "-f lavfi -i \"" + Shaky(2) + "\" -c:v libx264 -preset veryfast");
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"a pipe without a reader",
         [] {
             int ends[2];
             if (pipe(ends) != 0) _exit(126);
             close(ends[0]);
             dup2(ends[1], 2);
         }},
        {"closed", [] { close(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = Path("out.mp4");
        const pid_t run =
            Start({Qmvstab(), in.string(), out.string(), "--motion-log", Path("log.txt").string()}, 0, c.prepare);
        EXPECT_EQ(WaitFor(run), 0);
        EXPECT_EQ(Packets(out), 60);
        EXPECT_EQ(FramesFfmpegDecodes(out), 60);
        EXPECT_EQ(Lines(ReadFile(Path("log.txt"))).size(), 60u);
        fs::remove(out);
    }
}

// One line on standard error, exit status 2, before or after the input is
// open; in the raw mode the frame size is on the command line.
TEST_F(QmvstabInput, MistakesOfTheCommandLineGiveOneLineAndStatus2) {
    const fs::path in = Make("in.mp4", "-f lavfi -i \"" + Shaky(1) + "\" -c:v libx264 -preset veryfast");
    const std::string file = Quote(in.string()) + " out.mp4 ";
    const std::string raw = "--raw 160x120 ";
    struct Case {
        std::string args;
        const char* messagePart;
    };
    const Case cases[] = {
        {file + "--roi 0,0,0,0", "for --roi"},        // empty
        {file + "--roi 100,80,20,10", "for --roi"},   // inverted
        {file + "--roi -5,0,100,100", "for --roi"},   // negative
        {file + "--roi 0,0,200,100", "--roi 0,0,200,100: the region reaches outside the 160x120 frame"},
        {raw + "--roi 0,0,0,0", "for --roi"},
        {raw + "--roi 100,80,20,10", "for --roi"},
        {raw + "--roi -5,0,100,100", "for --roi"},
        {raw + "--roi 0,0,200,100", "--roi 0,0,200,100: the region reaches outside the 160x120 frame"},
        {file + "--preset bogus", "unknown preset 'bogus'"},
        {file + "--codec bogus", "video encoder 'bogus' is not available"},
        {file + "--bogus", "unknown option '--bogus'"},
        {file + "--smoothing 9", "'9' for --smoothing"},
        {raw + "--fill 1,2", "for --fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args + " < /dev/null > /dev/null");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("qmvstab: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
    }
}

// A motion log that cannot be written says why, on one line (a device is
// written in place, so /dev/full stands for a full disk).
TEST_F(QmvstabInput, AFullDiskForTheMotionLogIsNamed) {
    struct stat device {};
    if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) GTEST_SKIP() << "no /dev/full";
    const fs::path in = Make("in.mp4", "-f lavfi -i \"" + Shaky(1) + "\" -c:v libx264 -preset veryfast");
    const RunResult r = Run(Quote(in.string()) + " out.mp4 --motion-log /dev/full");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "qmvstab: cannot write the motion log '/dev/full': " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_FALSE(fs::exists(Path("out.mp4")));
    ASSERT_EQ(stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
}

// The raw mode is chosen by a --raw option, not by a value spelt so; --fill
// takes the same forms in both modes.
TEST_F(QmvstabInput, OptionsMeanTheSameWhereverTheyStand) {
    const fs::path in = Make("in.mp4", "-f lavfi -i \"" + Shaky(1) + "\" -c:v libx264 -preset veryfast");
    const RunResult named = Run(Quote(in.string()) + " out.mp4 --motion-log --raw");
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(Lines(ReadFile(Path("--raw"))).size(), 30u);
    // Each mode's colour in both forms: the same pictures.
    const std::string fileModes[] = {"--fill '#ff0000'", "--fill 0,0,255"};
    std::vector<std::string> pictures;
    for (const std::string& fill : fileModes) {
        const RunResult r = Run(Quote(in.string()) + " out.mkv --codec ffv1 --mode classic --zoom off " + fill);
        ASSERT_EQ(r.exitCode, 0) << fill << ": " << r.err;
        pictures.push_back(Capture("ffmpeg -v error -i " + Quote(Path("out.mkv").string()) + " -f framemd5 - | grep -v '^#'"));
        fs::remove(Path("out.mkv"));
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_FALSE(pictures[0].empty());
    ASSERT_EQ(Shell("ffmpeg -v error -i " + Quote(in.string()) + " -f rawvideo -pix_fmt bgr24 " +
                    Quote(Path("in.bgr").string())),
              0);
    std::vector<std::string> frames;
    for (const std::string& fill : fileModes) {
        const RunResult r = Run("--raw 160x120 --window 4 " + fill + " < in.bgr > out.bgr");
        ASSERT_EQ(r.exitCode, 0) << fill << ": " << r.err;
        frames.push_back(ReadFile(Path("out.bgr")));
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(frames[0].size(), 30u * 160 * 120 * 3);
}

// The frames of an output as packed RGB.
std::vector<std::string> RgbFrames(const fs::path& file, int width, int height) {
    const std::string bytes =
        Capture("ffmpeg -v error -i " + Quote(file.string()) + " -map 0:v -f rawvideo -pix_fmt rgb24 -");
    const size_t size = static_cast<size_t>(width) * height * 3;
    std::vector<std::string> frames;
    for (size_t at = 0; at + size <= bytes.size(); at += size) frames.push_back(bytes.substr(at, size));
    return frames;
}

// Columns of the fill colour (magenta) at the left and right of the middle
// row: the width the correction uncovered.
int UncoveredColumns(const std::string& frame, int width, int height) {
    const auto magenta = [&](int x) {
        const size_t at = (static_cast<size_t>(height / 2) * width + x) * 3;
        return static_cast<unsigned char>(frame[at]) > 200 && static_cast<unsigned char>(frame[at + 1]) < 60 &&
               static_cast<unsigned char>(frame[at + 2]) > 200;
    };
    int left = 0, right = 0;
    while (left < width && magenta(left)) ++left;
    while (right < width && magenta(width - 1 - right)) ++right;
    return std::max(left, right);
}

// One line per input frame, numbered from 1 through a size change and the
// frames the engine hands out at the end, each with the correction its
// frame was rendered with: the border that correction uncovers is the one
// the output frame shows.
TEST_F(QmvstabInput, TheMotionLogHasALinePerFrameWithItsCorrection) {
    const fs::path large = Make("large.mjpeg", "-f lavfi -i \"" + Shaky(1) + "\" -c:v mjpeg -f mjpeg");
    const fs::path small = Make("small.mjpeg", "-f lavfi -i \"" + Shaky(1) + ",scale=128:96\" -c:v mjpeg -f mjpeg");
    struct Case {
        const char* name;
        fs::path input;
        size_t frames;
    };
    const Case cases[] = {
        {"one frame", Make("one.mp4", "-f lavfi -i \"" + Shaky(1) + "\" -frames:v 1 -c:v libx264 -preset veryfast"), 1},
        {"a shaky second", large, 30},
        {"a size change", Join("change.mjpeg", large, small), 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = Path("out.mkv"), log = Path("log.txt");
        const RunResult r = Run(Quote(c.input.string()) + " out.mkv --codec ffv1 --mode classic --zoom off --window 8 "
                                "--fill '#ff00ff' --motion-log log.txt");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> lines = Lines(ReadFile(log));
        EXPECT_EQ(lines.size(), c.frames) << ReadFile(log);
        const std::vector<std::string> frames = RgbFrames(out, 160, 120);
        ASSERT_EQ(frames.size(), c.frames);
        for (size_t i = 0; i < std::min(lines.size(), c.frames); ++i) {
            std::istringstream words(lines[i]);
            std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
            EXPECT_GE(fields.size(), 4u) << lines[i];
            if (fields.size() < 4) continue;
            EXPECT_EQ(fields[0], std::to_string(i + 1)) << lines[i];
            // The first size only: the encoder scales the second to it.
            if (i >= 30) continue;
            const int dx = std::abs(std::stoi(fields[fields.size() - 3]));
            EXPECT_NEAR(UncoveredColumns(frames[i], 160, 120), dx, 1) << lines[i];
        }
        fs::remove(out);
        fs::remove(log);
    }
}

// FFmpeg's own log lines ("[h264 @ 0x...] ...") only with --verbose; the
// note on the frame left out either way.
TEST_F(QmvstabInput, FfmpegsOwnLinesOnlyWithVerbose) {
    const fs::path in =
        Damaged("damaged.mp4", Make("base.mp4", "-f lavfi -i \"" + Shaky(2) + "\" -c:v libx264 -preset veryfast"), 30, '\0');
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        const RunResult r = Run(Quote(in.string()) + " out.mp4" + (verbose ? " --verbose" : ""));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        const bool ffmpegLine = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return std::regex_search(line, std::regex("^\\[h264 @ 0x[0-9a-f]+\\] "));
        });
        EXPECT_EQ(ffmpegLine, verbose) << r.err;
        EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("qmvstab: ", 0) == 0 || (verbose && line.rfind("[", 0) == 0);
        })) << r.err;
        EXPECT_NE(r.err.find("qmvstab: note: 1 video frame does not decode"), std::string::npos) << r.err;
    }
}

// How much neighbouring rows differ against rows two apart: far above 1
// where the two fields of a frame show the picture at different times.
double Combing(const fs::path& file, int width, int height) {
    const std::string bytes = Capture("ffmpeg -v error -i " + Quote(file.string()) + " -f rawvideo -pix_fmt gray -");
    const size_t size = static_cast<size_t>(width) * height;
    double neighbours = 0, twoApart = 0;
    for (size_t frame = 0; frame + size <= bytes.size(); frame += size)
        for (int y = 0; y + 2 < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto at = [&](int row) {
                    return static_cast<int>(static_cast<unsigned char>(bytes[frame + static_cast<size_t>(row) * width + x]));
                };
                neighbours += std::abs(at(y) - at(y + 1));
                twoApart += std::abs(at(y) - at(y + 2));
            }
    return neighbours / std::max(twoApart, 1.0);
}

// A bar that moves between the fields of each interlaced frame: the output
// has one picture per frame, deinterlaced, and a note says so, also where
// the interlaced pictures start mid-stream.
TEST_F(QmvstabInput, InterlacedInputIsDeinterlacedWithANote) {
    const std::string bar = "nullsrc=s=160x120:r=60:d=2,format=yuv420p,"
                            "geq=lum='if(lt(mod(X-T*240\\,160)\\,20)\\,235\\,60)':cb=128:cr=128";
    const std::string interlace = ",tinterlace=interleave_top,setfield=tff\" -c:v libx264 -preset veryfast -crf 10 "
                                  "-flags +ildct+ilme -x264opts tff=1";
    struct Case {
        const char* name;
        std::function<fs::path()> input;
        size_t frames;
        const char* note;
    };
    const Case cases[] = {
        {"interlaced throughout", [&] { return Make("interlaced.mp4", "-f lavfi -i \"" + bar + interlace); }, 60,
         "qmvstab: note: the input is interlaced; it is deinterlaced (bwdif"},
        {"progressive, then interlaced",
         [&] {
             const fs::path progressive =
                 Make("progressive.h264", "-f lavfi -i \"" + bar + ",fps=30\" -c:v libx264 -preset veryfast -crf 10 -f h264");
             return Join("mixed.h264", progressive, Make("interlaced.h264", "-f lavfi -i \"" + bar + interlace + " -f h264"));
         },
         120, "qmvstab: note: the input is interlaced from frame 61 on; it is deinterlaced (bwdif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = c.input(), out = Path("out.mp4");
        EXPECT_GT(Combing(in, 160, 120), 10.0);
        const RunResult r = Run(Quote(in.string()) + " out.mp4 --mode classic --zoom off");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        EXPECT_EQ(Packets(out), static_cast<int>(c.frames));
        EXPECT_LT(Combing(out, 160, 120), 1.5);
        fs::remove(out);
    }
}

}  // namespace
