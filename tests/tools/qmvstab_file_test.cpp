// qmvstab's file mode run as a process on tiny clips that the ffmpeg program
// makes at test time (qmvstab itself only links FFmpeg's libraries): frames,
// time stamps, audio, metadata, shake figures, extra outputs and failures.
#include "childprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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
// frame to frame: 160x120, 30 fps, 2 s.
const char* const kShakyVideo =
    "nullsrc=s=200x160:r=30:d=2,format=yuv420p,"
    "geq=lum='128+60*sin(X*0.3)*cos(Y*0.25)+40*sin((X+Y)*0.11)':cb='128+30*sin(Y*0.2)':cr=128,"
    "crop=160:120:'20+trunc(9*sin(n*1.9))':'20+trunc(7*cos(n*2.3))'";
const char* const kTone = "sine=f=440:d=2";
// A still picture whose colours (within the RGB gamut, so that the engine's
// BGR frames hold them exactly) tell top from bottom, left from right and
// blue from red.
const char* const kStillVideo =
    "nullsrc=s=160x120:r=30:d=1,format=yuv444p,"
    "geq=lum='80+80*(Y/120)+20*sin(X*0.3)':cb='128+35*sin(X*0.05)':cr='128+35*cos(Y*0.07)'";

std::string Probe(const fs::path& file, const std::string& entries, const char* streams = "v:0") {
    return Capture("ffprobe -v error -select_streams " + std::string(streams) + " -show_entries " + entries +
                   " -of default=noprint_wrappers=1:nokey=1 " + Quote(file.string()));
}

int VideoPackets(const fs::path& file) {
    const std::string text =
        Capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                Quote(file.string()));
    return std::atoi(text.c_str());
}

double Duration(const fs::path& file) { return std::atof(Probe(file, "format=duration", "v:0").c_str()); }

// Decoded, so that containers without presentation times (AVI) have them too.
std::vector<double> SortedVideoTimes(const fs::path& file) {
    std::istringstream in(Probe(file, "frame=best_effort_timestamp_time"));
    std::vector<double> times;
    for (double t; in >> t;) times.push_back(t);
    std::sort(times.begin(), times.end());
    return times;
}

// The audio packets as framemd5 lists them (stream, dts, pts, duration,
// size, hash), comments left out.
std::string AudioPackets(const fs::path& file) {
    const std::string text =
        Capture("ffmpeg -v error -i " + Quote(file.string()) + " -map 0:a -c copy -f framemd5 - 2>/dev/null");
    std::istringstream in(text);
    std::string packets;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') packets += line + '\n';
    return packets;
}

// The directory the clips are made in once per build tree and shared by the
// test processes; each clip is written under a temporary name and renamed.
fs::path ClipDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::path(QMVSTAB_TEST_CLIPS);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

const std::map<std::string, std::string>& ClipRecipes() {
    static const std::map<std::string, std::string> recipes = {
        {"h264_aac.mp4", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a aac "
                         "-color_primaries bt709 -color_trc bt709 -colorspace bt709"},
        {"h264.mp4", "-f lavfi -i \"$V\" -c:v libx264 -preset veryfast"},
        {"vp9_opus.webm", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libvpx-vp9 -deadline realtime -c:a libopus"},
        {"mjpeg_pcm.avi", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v mjpeg -c:a pcm_s16le"},
        {"mjpeg.avi", "-f lavfi -i \"$V\" -c:v mjpeg"},
        {"odd.avi", "-f lavfi -i \"$V,crop=159:119:0:0\" -c:v mjpeg"},
        {"tone.wav", "-f lavfi -i \"$A\""},
        {"still.mp4", "-f lavfi -i \"$S\" -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv420p"},
        // Every byte of every video packet changed: nothing decodes.
        {"broken.avi", "-f lavfi -i \"$V\" -c:v mjpeg -bsf:v noise=1"},
        {"small.mjpeg", "-f lavfi -i \"$V,scale=128:96\" -c:v mjpeg -f mjpeg"},
        {"large.mjpeg", "-f lavfi -i \"$V\" -c:v mjpeg -f mjpeg"},
        {"h264_aac.ts", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a aac"},
        {"moov_first.mp4", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a aac "
                           "-movflags +faststart"},
        {"ffv1_10bit.mkv", "-f lavfi -i \"$V\" -c:v ffv1 -pix_fmt yuv420p10le"},
        {"h264_flac.mkv", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a flac"},
        {"h264_opus.mkv", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a libopus"},
        {"h264_vorbis.mkv", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a libvorbis"},
        {"h264_pcm48.mkv", "-f lavfi -i \"$V\" -f lavfi -i \"$A:sample_rate=48000\" -c:v libx264 -preset veryfast "
                           "-c:a pcm_s16le"},
        {"h264_2aac.mkv", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -f lavfi -i \"sine=f=880:d=2\" -map 0 -map 1 -map 2 "
                          "-c:v libx264 -preset veryfast -c:a aac"},
        // Detail and grain that a constant quality of VP8 cannot keep at 256 kb/s.
        {"grainy.mp4", "-f lavfi -i \"$V,scale=640:480,noise=alls=8:allf=t\" -c:v libx264 -preset veryfast -crf 10"},
    };
    return recipes;
}

// The file name carries a hash of the recipe: a changed recipe makes a new clip.
fs::path Clip(const std::string& name) {
    std::string recipe = ClipRecipes().at(name);
    recipe = std::regex_replace(recipe, std::regex("\\$V"), kShakyVideo);
    recipe = std::regex_replace(recipe, std::regex("\\$A"), kTone);
    recipe = std::regex_replace(recipe, std::regex("\\$S"), kStillVideo);
    const std::string stem = std::to_string(std::hash<std::string>{}(recipe) % 1000000) + "_";
    const fs::path path = ClipDir() / (stem + name);
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_" + name);
    const std::string format = temporary.extension() == ".mjpeg" ? "" : " -f " + std::string(
        name.ends_with(".mp4") ? "mp4" : name.ends_with(".webm") ? "webm" : name.ends_with(".avi") ? "avi"
        : name.ends_with(".ts") ? "mpegts" : name.ends_with(".mkv") ? "matroska" : "wav");
    EXPECT_EQ(Shell("ffmpeg -v error -y " + recipe + format + " " + Quote(temporary.string())), 0) << name;
    fs::rename(temporary, path);
    return path;
}

// Good clip, then broken packets: fails after frames were written.
fs::path BrokenTailClip() {
    // Named after its sources, so that it follows their recipes.
    const fs::path path =
        ClipDir() / (Clip("mjpeg.avi").stem().string() + Clip("broken.avi").stem().string() + "x3.avi");
    if (fs::exists(path)) return path;
    const fs::path list = ClipDir() / ("list" + std::to_string(getpid()) + ".txt");
    std::ofstream(list) << "file '" << Clip("mjpeg.avi").string() << "'\nfile '" << Clip("broken.avi").string()
                        << "'\n";
    // Three broken clips: more than two thirds of the frames do not decode,
    // which fails the run (ffmpeg's limit) after the good frames went out.
    std::ofstream(list, std::ios::app) << "file '" << Clip("broken.avi").string() << "'\nfile '"
                                       << Clip("broken.avi").string() << "'\n";
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_broken_tail.avi");
    EXPECT_EQ(Shell("ffmpeg -v error -y -f concat -safe 0 -i " + Quote(list.string()) + " -c copy " +
                    Quote(temporary.string())),
              0);
    fs::remove(list);
    fs::rename(temporary, path);
    return path;
}

// One raw MJPEG stream whose pictures change size after 60 frames.
fs::path SizeChangeClip() {
    const fs::path path =
        ClipDir() / (Clip("large.mjpeg").stem().string() + Clip("small.mjpeg").stem().string() + ".mjpeg");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_size_change.mjpeg");
    std::ofstream(temporary, std::ios::binary) << ReadFile(Clip("large.mjpeg")) << ReadFile(Clip("small.mjpeg"));
    fs::rename(temporary, path);
    return path;
}

// Two shots: the shaky texture for 2 s, then a still picture for 1 s.
fs::path TwoShotClip() {
    const fs::path path = ClipDir() / (Clip("mjpeg.avi").stem().string() + "_two_shots.avi");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_two_shots.avi");
    EXPECT_EQ(Shell("ffmpeg -v error -y -f lavfi -i \"" + std::string(kShakyVideo) + "\" -f lavfi -i \"" + kStillVideo +
                    "\" -filter_complex \"[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]concat=n=2:v=1[v]\" "
                    "-map \"[v]\" -c:v mjpeg -q:v 2 " +
                    Quote(temporary.string())),
              0);
    fs::rename(temporary, path);
    return path;
}

fs::path RotatedClip() {
    const fs::path path = ClipDir() / (Clip("h264_aac.mp4").stem().string() + "_rotated.mp4");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_rotated.mp4");
    EXPECT_EQ(Shell(Quote(QMVSTAB_ROTATIONTAG) + " " + Quote(Clip("h264_aac.mp4").string()) + " " +
                    Quote(temporary.string()) + " 90"),
              0);
    fs::rename(temporary, path);
    return path;
}

// A copy of `source` made once, changed by `edit` (bytes in, bytes out).
fs::path EditedClip(const fs::path& source, const std::string& suffix,
                    const std::function<std::string(std::string)>& edit) {
    const fs::path path = ClipDir() / (source.stem().string() + suffix);
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_" + suffix);
    std::ofstream(temporary, std::ios::binary) << edit(ReadFile(source));
    fs::rename(temporary, path);
    return path;
}

// The MP4 whose video sample entry names a codec no decoder knows.
fs::path UnknownCodecClip() {
    return EditedClip(Clip("h264.mp4"), "_unknown_codec.mp4", [](std::string bytes) {
        const size_t entry = bytes.find("avc1", bytes.find("stsd"));
        if (entry != std::string::npos) bytes.replace(entry, 4, "qqqq");
        return bytes;
    });
}

// An interrupted download: a moov-first MP4 cut at 60 % of its size.
fs::path CutShortClip() {
    return EditedClip(Clip("moov_first.mp4"), "_cut.mp4",
                      [](std::string bytes) { return bytes.substr(0, bytes.size() * 6 / 10); });
}

// The AVI's audio format tag changed to one no codec has: a damaged stream.
fs::path UnknownAudioClip() {
    return EditedClip(Clip("mjpeg_pcm.avi"), "_unknown_audio.avi", [](std::string bytes) {
        const size_t audio = bytes.find("auds");
        const size_t format = audio == std::string::npos ? audio : bytes.find("strf", audio);
        if (format != std::string::npos) bytes.replace(format + 8, 2, "\x77\x77");
        return bytes;
    });
}

fs::path HdrClip() {
    const fs::path path = ClipDir() / (Clip("h264.mp4").stem().string() + "_hdr.mkv");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_hdr.mkv");
    EXPECT_EQ(Shell(Quote(QMVSTAB_ROTATIONTAG) + " " + Quote(Clip("h264.mp4").string()) + " " +
                    Quote(temporary.string()) + " 0 hdr"),
              0);
    fs::rename(temporary, path);
    return path;
}

// Matroska with a text (SubRip) subtitle stream beside the video.
fs::path SubtitledClip() {
    const fs::path path = ClipDir() / (Clip("h264.mp4").stem().string() + "_subtitled.mkv");
    if (fs::exists(path)) return path;
    const fs::path srt = ClipDir() / ("tmp" + std::to_string(getpid()) + ".srt");
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,000\nfirst line\n\n2\n00:00:01,100 --> 00:00:01,800\nsecond\n";
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_subtitled.mkv");
    EXPECT_EQ(Shell("ffmpeg -v error -y -i " + Quote(Clip("h264.mp4").string()) + " -i " + Quote(srt.string()) +
                    " -map 0 -map 1 -c copy -c:s srt " + Quote(temporary.string())),
              0);
    fs::remove(srt);
    fs::rename(temporary, path);
    return path;
}

// Matroska with two chapters, an ASS subtitle stream and an attached font
// (a stand-in: the container only carries its bytes).
fs::path ChapteredClip() {
    const fs::path path = ClipDir() / (Clip("h264.mp4").stem().string() + "_chapters.mkv");
    if (fs::exists(path)) return path;
    const std::string tag = std::to_string(getpid());
    const fs::path chapters = ClipDir() / ("tmp" + tag + "_chapters.txt");
    const fs::path ass = ClipDir() / ("tmp" + tag + ".ass");
    const fs::path font = ClipDir() / ("tmp" + tag + "_font.ttf");
    std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
    std::ofstream(ass) << "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                          "Style: Default,Stand In,20\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                          "Dialogue: 0,0:00:00.20,0:00:01.00,Default,hello\n";
    std::ofstream(font, std::ios::binary) << std::string(64, '\x5a');
    const fs::path temporary = ClipDir() / ("tmp" + tag + "_chapters.mkv");
    EXPECT_EQ(Shell("ffmpeg -v error -y -i " + Quote(Clip("h264.mp4").string()) + " -i " + Quote(chapters.string()) +
                    " -i " + Quote(ass.string()) + " -map 0 -map 2 -map_chapters 1 -c copy -attach " +
                    Quote(font.string()) + " -metadata:s:t mimetype=font/ttf " + Quote(temporary.string())),
              0);
    for (const fs::path& p : {chapters, ass, font}) fs::remove(p);
    fs::rename(temporary, path);
    return path;
}

struct RunResult {
    int exitCode = -1;
    std::string err;
};

struct Shake {
    double before = -1, after = -1;
};

// The shake figures of the summary line.
Shake ShakeOf(const std::string& summary) {
    std::smatch m;
    Shake shake;
    if (std::regex_search(summary, m,
                          std::regex("shake left around the intended motion ([0-9.]+) px -> ([0-9.]+) px RMS"))) {
        shake.before = std::stod(m[1]);
        shake.after = std::stod(m[2]);
    }
    return shake;
}

class QmvstabFile : public ::testing::Test {
protected:
    void SetUp() override { m_dir = FreshTestFolder("qmvstab_file_"); }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }

    RunResult Run(const std::string& args) {
        const std::string command = Quote(QMVSTAB_EXE) + " " + args + " 2> " + Quote(Path("err.txt").string());
        RunResult result;
        result.exitCode = Shell(command);
        result.err = ReadFile(Path("err.txt"));
        return result;
    }

    RunResult Stabilize(const fs::path& in, const fs::path& out, const std::string& options = "") {
        return Run(Quote(in.string()) + " " + Quote(out.string()) + " " + options);
    }

    fs::path m_dir;
};

struct FormatCase {
    const char* input;
    const char* output;
    const char* options;
    bool audio;
    double timeTolerance;  // seconds
};

// Matroska counts in milliseconds (half a millisecond of rounding), and it
// stores Opus's codec delay: copying its packets again moves the first video
// time stamp (and the end) by that delay, 7 ms here.
const FormatCase kFormats[] = {
    {"h264_aac.mp4", "out.mp4", "", true, 0.0},
    {"h264.mp4", "out.mkv", "", false, 0.0005},
    {"vp9_opus.webm", "out.webm", "--codec libvpx-vp9", true, 0.015},
    {"vp9_opus.webm", "out.mkv", "", true, 0.015},
    {"mjpeg_pcm.avi", "out.avi", "", true, 0.0},
    {"mjpeg.avi", "out.mp4", "--smoothing 4", false, 0.0},
};

class QmvstabFormats : public QmvstabFile, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(QmvstabFormats, EveryFrameComesOutWithItsTimeAndTheAudioIntact) {
    const FormatCase& c = GetParam();
    const fs::path in = Clip(c.input), out = Path(c.output);
    const RunResult r = Stabilize(in, out, c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(VideoPackets(out), VideoPackets(in));
    EXPECT_EQ(VideoPackets(out), 60);
    EXPECT_NEAR(Duration(out), Duration(in), c.timeTolerance + 1e-6);
    const std::vector<double> inTimes = SortedVideoTimes(in), outTimes = SortedVideoTimes(out);
    ASSERT_EQ(outTimes.size(), inTimes.size());
    for (size_t i = 0; i < inTimes.size(); ++i)
        EXPECT_NEAR(outTimes[i], inTimes[i], c.timeTolerance + 1e-6) << "frame " << i;
    const std::string audio = AudioPackets(in);
    EXPECT_EQ(!audio.empty(), c.audio);
    EXPECT_EQ(AudioPackets(out), audio);
    EXPECT_EQ(Probe(out, "stream=width,height"), "160\n120\n");
}

INSTANTIATE_TEST_SUITE_P(Containers, QmvstabFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::regex_replace(std::string(info.param.input) + "_to_" + info.param.output,
                                                       std::regex("[^A-Za-z0-9]"), "_");
                         });

TEST_F(QmvstabFile, TheShakeDropsAndTheOutputMeasuresSteadier) {
    const RunResult first = Stabilize(Clip("h264_aac.mp4"), Path("out.mp4"));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Shake input = ShakeOf(first.err);
    EXPECT_GT(input.before, 3.0) << first.err;  // the clip's jitter is several pixels a frame
    EXPECT_LT(input.after, input.before / 3) << first.err;
    EXPECT_NE(first.err.find("qmvstab: 60 frames"), std::string::npos) << first.err;
    // Measured again on the stabilized clip, by a second run.
    const RunResult second = Stabilize(Path("out.mp4"), Path("again.mp4"));
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_LT(ShakeOf(second.err).before, input.before / 2) << second.err;
}

// Every planner leaves less shake than it found and gives every frame;
// the optimal path reads the input twice and plans each picture size of
// its own. Without frames ahead the zoom, which rises slowly, holds the
// live planner back at the start of this short clip of violent shake.
TEST_F(QmvstabFile, EveryPathPlannerStabilizesEveryFrame) {
    const struct {
        const char* options;
        double reduction;  // at least
    } cases[] = {
        {"--path optimal", 3}, {"--path optimal --rotation --threads 1", 3}, {"--latency 0", 1.25},
        {"--latency 3 --rotation", 3}, {"--path window", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = Stabilize(Clip("h264_aac.mp4"), Path("out.mp4"), c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("qmvstab: 60 frames"), std::string::npos) << r.err;
        const Shake shake = ShakeOf(r.err);
        EXPECT_LT(shake.after, shake.before / c.reduction) << r.err;
    }
    const RunResult sizes = Stabilize(SizeChangeClip(), Path("sizes.mkv"), "--path optimal");
    ASSERT_EQ(sizes.exitCode, 0) << sizes.err;
    EXPECT_EQ(VideoPackets(Path("sizes.mkv")), 120);
    // What cannot be read twice is refused before anything is written.
    const RunResult device = Stabilize("/dev/null", Path("device.mp4"), "--path optimal");
    EXPECT_EQ(device.exitCode, 2) << device.err;
    EXPECT_NE(device.err.find("reads the input twice"), std::string::npos) << device.err;
    EXPECT_FALSE(fs::exists(Path("device.mp4")));
}

// The summary gives the rotation's shake wherever the model measures an
// angle (rotation, and similarity, the file mode's default), not for a
// translation alone.
TEST_F(QmvstabFile, TheSummaryGivesTheRotationWhereTheModelMeasuresIt) {
    const struct {
        const char* options;
        bool rotation;
    } cases[] = {
        {"", true},
        {"--motion rotation", true},
        {"--motion translation", false},
        {"--mode classic --rotation", true},
        {"--mode classic", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = Stabilize(Clip("h264_aac.mp4"), Path("out.mp4"), c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(std::regex_search(r.err, std::regex("rotation [0-9.]+ deg -> [0-9.]+ deg RMS")), c.rotation) << r.err;
    }
}

// A scene cut starts a new shot with a path of its own, in either planner:
// the still picture after the cut is written where it is, frame after
// frame, and the shaky shot before it is stabilized as if it were alone.
// A path carried across the cut would take the cut's jump for motion,
// move the still shot by it and smear the shake of the first shot.
TEST_F(QmvstabFile, EachShotGetsAPathOfItsOwn) {
    for (const char* path : {"window", "optimal"}) {
        SCOPED_TRACE(path);
        const fs::path log = Path("log.txt");
        const RunResult r = Stabilize(TwoShotClip(), Path("out.avi"),
                                      std::string("--path ") + path + " --motion-log " + Quote(log.string()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Shake shake = ShakeOf(r.err);
        EXPECT_LT(shake.after, shake.before / 3) << r.err;
        std::istringstream lines(ReadFile(log));
        int checked = 0;
        std::vector<int> cuts;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            int number = 0;
            fields >> number;
            if (line.size() > 4 && line.compare(line.size() - 4, 4, " cut") == 0) cuts.push_back(number);
            if (number <= 62) continue;  // the still shot from its third frame (61 is its first)
            std::vector<std::string> words;
            for (std::string w; fields >> w;) words.push_back(w);
            ASSERT_GE(words.size(), 6u) << line;
            EXPECT_EQ(words[3], "0") << line;
            EXPECT_EQ(words[4], "0") << line;
            ++checked;
        }
        EXPECT_EQ(checked, 28);
        EXPECT_EQ(cuts, std::vector<int>{61}) << "the log marks the still shot's first frame";
    }
}

// Each line's measured motion in a motion log: its number and estimate
// ("-" for none), without the correction it was rendered with.
std::vector<std::string> LoggedEstimates(const std::string& log) {
    std::vector<std::string> estimates;
    std::istringstream lines(log);
    for (std::string number, dx, dy, angle, rest; lines >> number >> dx;) {
        if (dx == "-") {
            estimates.push_back(number + " -");
        } else {
            lines >> dy >> angle;
            estimates.push_back(number + " " + dx + " " + dy + " " + angle);
        }
        std::getline(lines, rest);
    }
    return estimates;
}

// The optimal path's first pass measures every frame on the planes the
// one-pass mode measures on (the decoder's, or RGB24 where the engine cannot
// take them at the size), so both find the same motion.
class QmvstabOptimalPass : public QmvstabFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(QmvstabOptimalPass, MeasuresTheMotionTheOnePassModeMeasures) {
    const auto estimates = [this](const std::string& options) {
        const fs::path log = Path("log.txt");
        const RunResult r =
            Stabilize(Clip(GetParam()), Path("out.mkv"), "--codec ffv1 --motion-log " + Quote(log.string()) + options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return LoggedEstimates(ReadFile(log));
    };
    const std::vector<std::string> onePass = estimates("");
    EXPECT_EQ(onePass.size(), 60u);
    EXPECT_EQ(estimates(" --path optimal"), onePass);
    EXPECT_EQ(estimates(" --path optimal --threads 1"), onePass);
}

// 4:2:0 planes, 4:2:2 planes, and a size 4:2:2 cannot take (RGB24).
INSTANTIATE_TEST_SUITE_P(DecodedPlanes, QmvstabOptimalPass, ::testing::Values("h264.mp4", "mjpeg.avi", "odd.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::regex_replace(std::string(info.param), std::regex("[^A-Za-z0-9]"), "_");
                         });

// The file mode stabilizes in the precise mode with the automatic zoom
// unless told otherwise: its defaults give the pictures and the motion log of
// those options spelt out, and not those of the classic mode.
TEST_F(QmvstabFile, DefaultsArePreciseWithTheAutomaticZoom) {
    const fs::path in = Clip("h264_aac.mp4");
    const auto run = [&](const std::string& name, const std::string& options) {
        const fs::path out = Path(name + ".mkv"), log = Path(name + ".log");
        const RunResult r = Stabilize(in, out, "--codec ffv1 --motion-log " + Quote(log.string()) + " " + options);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        const std::string pictures =
            Capture("ffmpeg -v error -i " + Quote(out.string()) + " -map 0:v -f framemd5 - 2>/dev/null");
        EXPECT_FALSE(pictures.empty()) << name;
        return std::make_pair(pictures, ReadFile(log));
    };
    const auto byDefault = run("default", "");
    const auto spelt = run("spelt", "--mode precise --zoom auto --max-zoom 120");
    const auto classic = run("classic", "--mode classic --zoom off");
    const auto unzoomed = run("unzoomed", "--zoom off");
    EXPECT_EQ(byDefault.first, spelt.first);
    EXPECT_EQ(byDefault.second, spelt.second);
    EXPECT_NE(byDefault.first, classic.first);
    EXPECT_NE(byDefault.second, classic.second);
    EXPECT_NE(byDefault.first, unzoomed.first);  // the zoom is on by default
}

// Without motion the engine hands the pictures back unmoved: the output
// matches the input up to the encoder's loss. A picture upside down, mirrored
// or with its colours swapped would not.
TEST_F(QmvstabFile, AStillClipComesOutAsItWent) {
    const fs::path in = Clip("still.mp4"), out = Path("out.mp4");
    ASSERT_EQ(Stabilize(in, out, "--crf 10").exitCode, 0);
    const std::string report = Capture("ffmpeg -v info -nostats -i " + Quote(out.string()) + " -i " +
                                       Quote(in.string()) + " -lavfi psnr -f null - 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("PSNR y:([0-9.]+) u:([0-9.]+) v:([0-9.]+)"))) << report;
    // About 58 dB here; flipped, mirrored or swapped planes give under 30.
    for (int plane = 1; plane <= 3; ++plane) EXPECT_GT(std::stod(m[plane]), 40.0) << report;
}

TEST_F(QmvstabFile, RotationAndColourMetadataAreKept) {
    const fs::path in = RotatedClip(), out = Path("out.mp4");
    ASSERT_EQ(Stabilize(in, out).exitCode, 0);
    const std::string rotation = Probe(in, "stream_side_data=rotation");
    EXPECT_NE(rotation.find("90"), std::string::npos) << rotation;  // the helper did set it
    EXPECT_EQ(Probe(out, "stream_side_data=rotation"), rotation);
    const std::string colour = "stream=color_primaries,color_transfer,color_space,color_range,r_frame_rate";
    EXPECT_EQ(Probe(out, colour), Probe(in, colour));
    EXPECT_EQ(Probe(in, "stream=color_primaries"), "bt709\n");
}

TEST_F(QmvstabFile, FullRangeInputStaysFullRange) {
    const fs::path out = Path("out.mp4");
    ASSERT_EQ(Stabilize(Clip("mjpeg.avi"), out).exitCode, 0);
    EXPECT_EQ(Probe(out, "stream=color_range"), "pc\n");
}

TEST_F(QmvstabFile, CroppingShrinksTheOutputToEvenSizes) {
    struct Case {
        const char* clip;
        const char* options;
        const char* size;
    };
    const Case cases[] = {
        {"h264.mp4", "--crop 5,3 --clipping crop", "150\n114\n"},
        {"odd.avi", "--crop 5,5 --clipping crop", "148\n108\n"},  // 149x109 rounded down
        {"odd.avi", "", "158\n118\n"},                            // 159x119 rounded down
        {"h264.mp4", "--crop 5,3 --clipping stretch", "160\n120\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.options);
        const fs::path out = Path("out.mp4");
        const RunResult r = Stabilize(Clip(c.clip), out, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Probe(out, "stream=width,height"), c.size);
        EXPECT_EQ(VideoPackets(out), 60);
    }
}

TEST_F(QmvstabFile, APictureSizeChangeRestartsTheEngine) {
    const fs::path out = Path("out.mkv");
    const fs::path compare = Path("compare.mkv");
    const RunResult r = Stabilize(SizeChangeClip(), out,
                                  "--motion-log " + Quote(Path("log.txt").string()) + " --compare " +
                                      Quote(compare.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(VideoPackets(out), 120);
    EXPECT_EQ(Probe(out, "stream=width,height"), "160\n120\n");
    EXPECT_EQ(VideoPackets(compare), 120);
    EXPECT_EQ(Probe(compare, "stream=width,height"), "320\n120\n");
    // Frame 61 is the first of the new size: the restarted engine measures no
    // motion into it.
    const std::string log = ReadFile(Path("log.txt"));
    EXPECT_NE(log.find("\n61 - "), std::string::npos);
}

// The pipeline hands the encoder the frames the stages give one after
// another on one thread (--threads 1), in their order and with their time
// stamps, the size change and the comparison included: the lossless FFV1
// outputs decode to the same pictures and the motion logs are the same.
TEST_F(QmvstabFile, ThePipelineGivesTheEncoderWhatTheSerialRunDoes) {
    std::map<std::string, std::string> frames, compares, logs;
    for (const std::string threads : {"1", "0", "3"}) {
        SCOPED_TRACE("--threads " + threads);
        const fs::path out = Path("out" + threads + ".mkv"), compare = Path("compare" + threads + ".mkv");
        const fs::path log = Path("log" + threads + ".txt");
        const RunResult r = Stabilize(SizeChangeClip(), out,
                                      "--codec ffv1 --threads " + threads + " --motion-log " + Quote(log.string()) +
                                          " --compare " + Quote(compare.string()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto decoded = [](const fs::path& file) {
            return Capture("ffmpeg -v error -i " + Quote(file.string()) + " -map 0:v -f framemd5 - | grep -v '^#'");
        };
        frames[threads] = decoded(out);
        compares[threads] = decoded(compare);
        logs[threads] = ReadFile(log);
        EXPECT_EQ(std::count(frames[threads].begin(), frames[threads].end(), '\n'), 120);
    }
    for (const std::string threads : {"0", "3"}) {
        EXPECT_EQ(frames[threads], frames["1"]) << "--threads " << threads;
        EXPECT_EQ(compares[threads], compares["1"]) << "--threads " << threads;
        EXPECT_EQ(logs[threads], logs["1"]) << "--threads " << threads;
    }
}

// The decoder's planes go to the engine and the engine's to the encoder as
// they are: with a lossless encoder of the same pixel format, every frame
// out is `qmvstab --raw --pix-fmt` on the decoded frames, byte for byte (a
// conversion to RGB24 and back would change them).
TEST_F(QmvstabFile, TheDecodersPlanesGoThroughTheEngineUnconverted) {
    const struct {
        const char* ffmpeg;  // the clip's and the encoder's pixel format
        const char* raw;     // --pix-fmt's name of it
    } cases[] = {{"yuv420p", "i420"}, {"nv12", "nv12"}, {"yuyv422", "yuyv422"}, {"bgra", "bgra"}, {"bgr24", "bgr24"}};
    // Every setting named, since the two modes have different defaults.
    const std::string options = "--mode precise --zoom auto --rotation --interpolation bicubic";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ffmpeg);
        const fs::path in = Path(std::string("in_") + c.ffmpeg + ".nut"), out = Path("out.nut");
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"" + std::string(kShakyVideo) + "\" -pix_fmt " + c.ffmpeg +
                        " -c:v rawvideo " + Quote(in.string())),
                  0);
        const RunResult r = Stabilize(in, out, "--codec rawvideo -q " + options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Probe(out, "stream=pix_fmt"), std::string(c.ffmpeg) + "\n");
        const fs::path decoded = Path("decoded.raw"), expected = Path("expected.raw"), got = Path("got.raw");
        const std::string raw = " -f rawvideo -pix_fmt " + std::string(c.ffmpeg) + " ";
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + Quote(in.string()) + raw + Quote(decoded.string())), 0);
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + Quote(out.string()) + raw + Quote(got.string())), 0);
        ASSERT_EQ(Run("--raw 160x120 --pix-fmt " + std::string(c.raw) + " " + options + " < " +
                      Quote(decoded.string()) + " > " + Quote(expected.string()))
                      .exitCode,
                  0);
        const std::string want = ReadFile(expected);
        EXPECT_EQ(want.size(), fs::file_size(decoded));
        EXPECT_TRUE(want == ReadFile(got)) << "the file mode's frames differ from the raw mode's";
    }
}

TEST_F(QmvstabFile, ComparisonPlotAndLogAreWritten) {
    const fs::path compare = Path("compare.mp4"), png = Path("plot.png"), svg = Path("plot.svg");
    const RunResult r = Stabilize(Clip("h264_aac.mp4"), Path("out.mp4"),
                                  "--compare " + Quote(compare.string()) + " --plot " + Quote(png.string()) +
                                      " --motion-log " + Quote(Path("log.txt").string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Probe(compare, "stream=width,height"), "320\n120\n");
    EXPECT_EQ(VideoPackets(compare), 60);
    const std::string picture = ReadFile(png);
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    // IHDR: big-endian width and height.
    const auto word = [&](size_t at) {
        return (static_cast<unsigned char>(picture[at]) << 24) | (static_cast<unsigned char>(picture[at + 1]) << 16) |
               (static_cast<unsigned char>(picture[at + 2]) << 8) | static_cast<unsigned char>(picture[at + 3]);
    };
    EXPECT_EQ(word(16), 900);
    EXPECT_EQ(word(20), 750);
    // One line per input frame.
    const std::string log = ReadFile(Path("log.txt"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 60);
    ASSERT_EQ(Stabilize(Clip("h264.mp4"), Path("out2.mp4"), "--plot " + Quote(svg.string())).exitCode, 0);
    EXPECT_NE(ReadFile(svg).find("<svg"), std::string::npos);
}

TEST_F(QmvstabFile, BadInputFailsWithOneLineAndLeavesNoOutput) {
    struct Case {
        std::string args;
        int exitCode;
        const char* messagePart;
    };
    const std::string out = Quote(Path("out.mp4").string());
    const std::string good = Quote(Clip("h264.mp4").string());
    const Case cases[] = {
        {Quote(Path("missing.mp4").string()) + " " + out, 1, "cannot open"},
        {Quote(Clip("tone.wav").string()) + " " + out, 1, "has no video stream"},
        {Quote(Clip("broken.avi").string()) + " " + out, 1, "cannot decode the video"},
        {Quote(BrokenTailClip().string()) + " " + out, 1, "cannot decode the video"},
        {good + " /nonexistent/dir/out.mp4", 1, "cannot create '/nonexistent/dir/out.mp4'"},
        {good + " " + out + " --codec nosuchcodec", 2, "video encoder 'nosuchcodec' is not available"},
        {good + " " + out + " --preset nosuchpreset", 2, "unknown preset 'nosuchpreset' for libx264"},
        {good + " " + Quote(Path("out.webm").string()) + " --codec libx264", 1, "cannot hold h264"},
        {good + " " + Quote(Path("out.unknownext").string()), 1, "cannot tell the container"},
        {good + " " + good, 2, "is the input file"},
        {good + " " + out + " --smoothing 9", 2, "'9' for --smoothing"},
        {good + " " + out + " --quality 0", 2, "'0' for --quality"},
        {good + " " + out + " --motion-log /nonexistent/dir/log.txt", 1, "motion log"},
        {good + " " + out + " --plot /nonexistent/dir/plot.png", 1, "plot"},
        {good + " " + out + " --compare /nonexistent/dir/c.mp4", 1, "cannot create '/nonexistent/dir/c.mp4'"},
        // Refused by the engine's stage at the size change, with frames already written.
        {Quote(SizeChangeClip().string()) + " " + out + " --crop 70,50 --clipping crop", 2,
         "--crop 70,50: each margin must be at least 0 and less than half the frame (128x96"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("qmvstab: ", 0), 0u) << r.err;
        if (c.exitCode == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
        EXPECT_FALSE(fs::exists(Path("out.webm")));
        EXPECT_TRUE(fs::exists(Clip("h264.mp4")));
    }
}

TEST_F(QmvstabFile, KeepPartialKeepsTheOutputOfAFailedRun) {
    const fs::path out = Path("out.mp4");
    const RunResult r = Stabilize(BrokenTailClip(), out, "--keep-partial");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("after 60 frames"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_GT(fs::file_size(out), 0u);
}

TEST_F(QmvstabFile, QuietAndNonTerminalRunsDrawNoProgress) {
    for (const char* options : {"", "--quiet"}) {
        const RunResult r = Stabilize(Clip("h264.mp4"), Path("out.mp4"), options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << options;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // the summary alone
    }
}

// script(1) gives the run a terminal; what it drew comes back on its output.
TEST_F(QmvstabFile, ATerminalShowsTheProgressLineUnlessQuiet) {
    const std::string run = Quote(QMVSTAB_EXE) + " " + Quote(Clip("h264.mp4").string()) + " " +
                            Quote(Path("out.mp4").string());
    const std::string shown = Capture("script -qec " + Quote(run) + " /dev/null");
    EXPECT_NE(shown.find("\rframe "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 60 ("), std::string::npos) << shown;
    EXPECT_NE(shown.find("qmvstab: 60 frames"), std::string::npos) << shown;
    const std::string quiet = Capture("script -qec " + Quote(run + " --quiet") + " /dev/null");
    EXPECT_EQ(quiet.find("\rframe "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("qmvstab: 60 frames"), std::string::npos) << quiet;
}

TEST_F(QmvstabFile, HelpListsBothModesAndVersionPrints) {
    const std::string help = Capture(Quote(QMVSTAB_EXE) + " --help");
    EXPECT_NE(help.find("usage: qmvstab INPUT OUTPUT [options]"), std::string::npos);
    EXPECT_NE(help.find("usage: qmvstab --raw WxH"), std::string::npos);
    EXPECT_TRUE(std::regex_match(Capture(Quote(QMVSTAB_EXE) + " --version"), std::regex("qmvstab \\d+\\.\\d+\\.\\d+\n")));
}

// The names in the test's folder, hidden ones included.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(QmvstabFile, WrittenPathsThatNameTheInputOrEachOtherAreRefusedBeforeAnyWork) {
    const fs::path in = Path("in.mp4");
    fs::copy_file(Clip("h264.mp4"), in);
    fs::create_directories(Path("sub"));
    fs::create_symlink(in, Path("link.mp4"));
    fs::create_hard_link(in, Path("hard.mp4"));
    const std::string original = ReadFile(in);
    const std::string i = Quote(in.string()), out = Quote(Path("out.mp4").string());
    const std::string upAndBack = Quote((Path("sub") / ".." / "out.mp4").string());
    struct Case {
        std::string args;
        const char* messagePart;
    };
    const Case cases[] = {
        {i + " " + out + " --motion-log " + i, "(--motion-log) is the input file"},
        {i + " " + out + " --compare " + Quote(Path("sub/../in.mp4").string()), "(--compare) is the input file"},
        {i + " " + out + " --motion-log " + Quote(Path("link.mp4").string()), "(--motion-log) is the input file"},
        {i + " " + out + " --compare " + Quote(Path("hard.mp4").string()), "(--compare) is the input file"},
        {i + " " + Quote(Path("hard.mp4").string()), "(the output) is the input file"},
        {i + " " + out + " --motion-log " + out, "(--motion-log) is the same file as"},
        {i + " " + out + " --compare " + upAndBack, "(--compare) is the same file as"},
        {i + " " + out + " --plot " + Quote(Path("p.svg").string()) + " --motion-log " +
             Quote(Path("sub/../p.svg").string()),
         "(--motion-log) is the same file as"},
    };
    const std::vector<std::string> before = Names(m_dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(ReadFile(in), original);
        fs::remove(Path("err.txt"));
        EXPECT_EQ(Names(m_dir), before);  // nothing created
    }
}

TEST_F(QmvstabFile, AVideoStreamWithoutADecoderIsReportedNotCrashedOn) {
    const RunResult r = Stabilize(UnknownCodecClip(), Path("out.mp4"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no decoder for the video stream (codec none, tag 'qqqq')"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.mp4")));
}

// The processor time a process has used so far, in clock ticks (user and
// system time of all its threads, /proc/PID/stat fields 14 and 15).
long long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(')');
    if (afterName == std::string::npos) return -1;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Waits (at most 60 s) until a run has used no processor time for a second:
// it has done all its input gave and waits in a read for more. A fixed
// delay is not enough on a loaded machine.
void WaitUntilIdle(pid_t pid) {
    long long last = -1;
    int idleTenths = 0;
    for (int tenth = 0; tenth < 600 && idleTenths < 10; ++tenth) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long long now = CpuTicks(pid);
        idleTenths = now >= 0 && now == last ? idleTenths + 1 : 0;
        last = now;
    }
}

// The input is a pipe that delivers a whole clip and then stalls, as a slow
// network source would: the run has its outputs open and waits in a read
// when the signal comes. It stops, removes what it wrote and leaves the
// existing output alone.
TEST_F(QmvstabFile, StopSignalsEndAStalledRunAndRemoveWhatItWrote) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        const fs::path fifo = Path("in.ts");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(Path("out.mp4")) << "an earlier result";
        const std::string clip = ReadFile(Clip("h264_aac.ts"));
        const pid_t feeder = Feed(fifo, clip, true);
        const pid_t run = Start({QMVSTAB_EXE, fifo.string(), Path("out.mp4").string(), "--compare",
                                 Path("compare.mkv").string(), "--motion-log", Path("log.txt").string()},
                                Path("err.txt"));
        for (int tenth = 0; tenth < 100 && !HasHiddenFile(m_dir); ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(HasHiddenFile(m_dir));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the stalled read
        kill(run, signo);
        EXPECT_EQ(WaitFor(run, 10), 128 + signo);
        kill(feeder, SIGKILL);
        waitpid(feeder, nullptr, 0);
        const std::string err = ReadFile(Path("err.txt"));
        EXPECT_NE(err.find("qmvstab: stopped by SIG"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(ReadFile(Path("out.mp4")), "an earlier result");
        EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"err.txt", "in.ts", "out.mp4"}));
        fs::remove(fifo);
        fs::remove(Path("err.txt"));
    }
}

TEST_F(QmvstabFile, AFailedRunLeavesAnExistingOutputAsItWas) {
    std::ofstream(Path("out.mp4")) << "an earlier result";
    const RunResult failed = Stabilize(BrokenTailClip(), Path("out.mp4"));
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_EQ(ReadFile(Path("out.mp4")), "an earlier result");
    const RunResult good = Stabilize(Clip("h264.mp4"), Path("out.mp4"));
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(VideoPackets(Path("out.mp4")), 60);
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"err.txt", "out.mp4"}));
}

TEST_F(QmvstabFile, AnImageSequenceIsWrittenWholeOrNotAtAll) {
    fs::create_directories(Path("seq"));
    const std::string pattern = Quote(Path("seq/f_%03d.png").string());
    const RunResult failed = Run(Quote(BrokenTailClip().string()) + " " + pattern + " --codec png");
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_TRUE(fs::is_empty(Path("seq"))) << Names(Path("seq")).size() << " files left";
    const RunResult good = Run(Quote(Clip("h264.mp4").string()) + " " + pattern + " --codec png");
    ASSERT_EQ(good.exitCode, 0) << good.err;
    const std::vector<std::string> names = Names(Path("seq"));
    ASSERT_EQ(names.size(), 60u);
    EXPECT_EQ(names.front(), "f_001.png");
    EXPECT_EQ(names.back(), "f_060.png");
}

TEST_F(QmvstabFile, EncodersGetAPixelFormatAndTimeBaseTheyTake) {
    struct Case {
        const char* clip;
        const char* output;
        const char* codec;
    };
    const Case cases[] = {
        {"h264.mp4", "out.avi", "mjpeg"},        // limited-range input, full-range encoder
        {"h264.mp4", "out.mp4", "mpeg2video"},   // 1/15360 time base, fixed frame rates
        {"h264_aac.ts", "out.ts", "mpeg2video"}, // 1/90000
        {"h264_aac.ts", "out.mkv", "mpeg4"},     // time base denominator at most 65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " -> " + c.output + " " + c.codec);
        const fs::path out = Path(c.output);
        const RunResult r = Stabilize(Clip(c.clip), out, std::string("--codec ") + c.codec);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(VideoPackets(out), 60);
        const std::vector<double> times = SortedVideoTimes(out);
        ASSERT_EQ(times.size(), 60u);
        EXPECT_NEAR(times.back() - times.front(), 59.0 / 30, 1e-3);
    }
    // A refusal gives the encoder's own reason, not the x264 settings.
    const RunResult refused = Stabilize(Clip("h264.mp4"), Path("out.avi"), "--codec h261");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("encoder h261 refuses 160x120"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("picture size"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("preset"), std::string::npos) << refused.err;
}

TEST_F(QmvstabFile, ACutShortMp4GivesEveryFrameThatDecodes) {
    const fs::path in = CutShortClip(), out = Path("out.mp4");
    const RunResult r = Stabilize(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int decodable = std::atoi(Capture("ffmpeg -v quiet -i " + Quote(in.string()) +
                                            " -map 0:v -f framecrc - | grep -vc '^#'").c_str());
    EXPECT_GT(decodable, 20);
    EXPECT_EQ(VideoPackets(out), decodable);
    // Where (the last frame) and why (the demuxer's or the decoder's reason).
    EXPECT_TRUE(std::regex_search(r.err, std::regex("qmvstab: note: the input ends early after " +
                                                    std::to_string(decodable) + " frames \\(at [0-9.]+ s\\): .*"
                                                    "(partial file|cut short)")))
        << r.err;
}

TEST_F(QmvstabFile, HdrMetadataIsKeptAndDeepInputIsNoted) {
    const fs::path out = Path("out.mkv");
    const RunResult r = Stabilize(HdrClip(), out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string side = Probe(out, "stream_side_data=side_data_type,max_content,max_average,max_luminance");
    EXPECT_NE(side.find("Mastering display metadata"), std::string::npos) << side;
    EXPECT_NE(side.find("Content light level metadata"), std::string::npos) << side;
    EXPECT_NE(side.find("1000"), std::string::npos) << side;
    EXPECT_NE(side.find("400"), std::string::npos) << side;
    EXPECT_EQ(r.err.find("bits per sample"), std::string::npos) << r.err;
    const RunResult deep = Stabilize(Clip("ffv1_10bit.mkv"), Path("deep.mp4"));
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    EXPECT_NE(deep.err.find("qmvstab: note: the input has 10 bits per sample; the output has 8\n"), std::string::npos)
        << deep.err;
    EXPECT_EQ(std::count(deep.err.begin(), deep.err.end(), '\n'), 2) << deep.err;  // the note, the summary
}

TEST_F(QmvstabFile, CropMarginsOfHalfTheFrameAreRefusedAsInTheRawMode) {
    const std::string in = Quote(Clip("h264.mp4").string()), out = Quote(Path("out.mp4").string());
    for (const char* crop : {"80,0", "0,60", "200,200"}) {
        SCOPED_TRACE(crop);
        const RunResult r = Run(in + " " + out + " --clipping crop --crop " + crop);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(std::string("qmvstab: --crop ") + crop +
                             ": each margin must be at least 0 and less than half the frame (160x120 takes at most "
                             "79,59)"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
    }
    EXPECT_EQ(Run(in + " " + out + " --crop -1,0").exitCode, 2);
    const RunResult largest = Run(in + " " + out + " --clipping crop --crop 79,59");
    ASSERT_EQ(largest.exitCode, 0) << largest.err;
    EXPECT_EQ(Probe(Path("out.mp4"), "stream=width,height"), "2\n2\n");
}

// MJPEG with PCM in AVI to MP4, which cannot hold PCM: what the ffmpeg
// program does, an AAC track of the same duration.
TEST_F(QmvstabFile, AudioTheContainerCannotHoldIsConvertedUnlessCopyIsAsked) {
    const fs::path in = Clip("mjpeg_pcm.avi"), out = Path("out.mp4");
    const RunResult r = Stabilize(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("qmvstab: note: the mp4 container of '" + out.string() +
                         "' cannot hold pcm_s16le (audio stream 1); it is converted to aac\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(VideoPackets(out), 60);
    EXPECT_EQ(Probe(out, "stream=codec_name", "a"), "aac\n");
    // AVI gives no stream duration; its audio is the file's 2 s.
    EXPECT_NEAR(std::atof(Probe(out, "stream=duration", "a").c_str()), Duration(in), 0.03);
    EXPECT_NEAR(Duration(in), 2.0, 0.01);
    EXPECT_NE(AudioPackets(out), "");

    const RunResult copy = Stabilize(in, Path("copy.mp4"), "--audio copy");
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("cannot hold pcm_s16le (audio stream 1); --audio auto converts"), std::string::npos)
        << copy.err;
    EXPECT_FALSE(fs::exists(Path("copy.mp4")));

    const RunResult none = Stabilize(in, Path("none.mp4"), "--audio none");
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(Probe(Path("none.mp4"), "stream=codec_name", "a"), "");
}

TEST_F(QmvstabFile, AnAudioStreamOfUnknownCodecIsNamedAsSuch) {
    const fs::path in = UnknownAudioClip();
    ASSERT_EQ(Probe(in, "stream=codec_name", "a"), "unknown\n");  // the edit did hit the format tag
    const RunResult r = Stabilize(in, Path("out.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("audio stream 1 has an unknown codec (a damaged or unsupported stream); it is left out"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(VideoPackets(Path("out.mkv")), 60);
    const RunResult copy = Stabilize(in, Path("copy.mkv"), "--audio copy");
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("unknown codec (a damaged or unsupported stream) and cannot be copied; --audio none"),
              std::string::npos)
        << copy.err;
}

TEST_F(QmvstabFile, TextSubtitlesAreConvertedForMp4) {
    const fs::path in = SubtitledClip(), out = Path("out.mp4");
    const RunResult r = Stabilize(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("cannot hold subrip (subtitle stream 1); it is converted to mov_text"), std::string::npos)
        << r.err;
    EXPECT_EQ(Probe(out, "stream=codec_name", "s"), "mov_text\n");
    const std::string text = Capture("ffmpeg -v error -i " + Quote(out.string()) + " -map 0:s -f srt -");
    EXPECT_NE(text.find("first line"), std::string::npos) << text;
    EXPECT_NE(text.find("00:00:01,100 --> 00:00:01,800"), std::string::npos) << text;
    const RunResult copy = Stabilize(in, Path("copy.mp4"), "--subtitles copy");
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("; --subtitles auto converts"), std::string::npos) << copy.err;
    const RunResult none = Stabilize(in, Path("none.mp4"), "--subtitles none");
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(Probe(Path("none.mp4"), "stream=codec_name", "s"), "");
}

TEST_F(QmvstabFile, TheComparisonKeepsTheAudio) {
    const fs::path in = Clip("h264_aac.mp4"), compare = Path("compare.mp4");
    const RunResult r = Stabilize(in, Path("out.mp4"), "--compare " + Quote(compare.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(AudioPackets(compare), AudioPackets(in));
}

// Decoded frames, so that a file without an index (a partial one) counts too.
int DecodedFrames(const fs::path& file) {
    const std::string count = Capture("ffprobe -v error -select_streams v:0 -count_frames "
                                      "-show_entries stream=nb_read_frames -of csv=p=0 " + Quote(file.string()));
    return std::atoi(count.c_str());
}

TEST_F(QmvstabFile, UrlPrefixesAndImagePatternsAreComparedAsTheFilesTheyName) {
    fs::copy_file(Clip("h264.mp4"), Path("in.mp4"));
    fs::create_directories(Path("t"));
    ASSERT_EQ(Shell("ffmpeg -v error -i " + Quote(Clip("h264.mp4").string()) + " -frames:v 3 " +
                    Quote(Path("t/f_%d.png").string())),
              0);
    fs::copy_file(Path("t/f_1.png"), Path("z1.png"));
    struct Case {
        std::string args;
        const char* messagePart;
    };
    const std::string png = " --codec png";
    const Case cases[] = {
        {"file:" + Quote(Path("in.mp4").string()) + " " + Quote(Path("in.mp4").string()), "(the output) is the input"},
        {Quote(Path("in.mp4").string()) + " file:" + Quote(Path("in.mp4").string()), "(the output) is the input"},
        {Quote(Path("t/f_%d.png").string()) + " " + Quote(Path("t/f_%01d.png").string()) + png,
         "(the output) is the input"},
        {Quote(Path("z1.png").string()) + " " + Quote(Path("z%d.png").string()) + png, "(the output) is the input"},
        {Quote(Path("in.mp4").string()) + " " + Quote(Path("x%d.png").string()) + png + " --plot " +
             Quote(Path("x1.png").string()),
         "(--plot) is the same file as"},
        {Quote(Path("in.mp4").string()) + " " + Quote(Path("x%03d.png").string()) + png + " --compare " +
             Quote(Path("sub/../x%d.png").string()),
         "(--compare) is the same file as"},
    };
    fs::create_directories(Path("sub"));
    const std::vector<std::string> before = Names(m_dir);
    const std::string frame = ReadFile(Path("t/f_1.png"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        fs::remove(Path("err.txt"));
        EXPECT_EQ(Names(m_dir), before);
        EXPECT_TRUE(ReadFile(Path("t/f_1.png")) == frame);  // the first frame of the input is intact
    }
}

// Every output's folder is checked before the input is read: the broken
// input would fail first otherwise. The messages name the user's paths.
TEST_F(QmvstabFile, OutputsThatCannotBeCreatedAreRefusedBeforeAnyDecoding) {
    fs::create_directories(Path("d.mp4"));
    std::ofstream(Path("file")) << "not a folder";
    const std::string in = Quote(BrokenTailClip().string()), out = Quote(Path("out.mp4").string());
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {in + " " + out + " --plot " + Quote(Path("missing/p.png").string()),
         "cannot create '" + Path("missing/p.png").string() + "' (the plot): its folder '" + Path("missing").string() +
             "' does not exist"},
        {in + " " + Quote(Path("d.mp4").string()),
         "cannot create '" + Path("d.mp4").string() + "' (the output): it is a folder"},
        {in + " " + out + " --motion-log " + Quote(Path("file/log.txt").string()),
         "cannot create '" + Path("file/log.txt").string() + "' (the motion log): its folder '" +
             Path("file").string() + "' is not a folder"},
        {in + " " + out + " --compare " + Quote(Path("missing/c.mkv").string()),
         "cannot create '" + Path("missing/c.mkv").string() + "' (the comparison)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("qmvstab: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(HasHiddenFile(m_dir));
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
    }
}

TEST_F(QmvstabFile, ANameAsLongAsTheFileSystemTakesIsWritten) {
    const fs::path out = Path(std::string(245, 'a') + ".mp4");
    const RunResult r = Stabilize(Clip("h264.mp4"), out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(VideoPackets(out), 60);
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{out.filename().string(), "err.txt"}));
}

// A failed run's output is finished (it plays up to where the run failed)
// and kept without replacing the earlier result.
TEST_F(QmvstabFile, KeepPartialFinishesTheFileAndNeverReplacesOne) {
    std::ofstream(Path("out.mp4")) << "an earlier result";
    const RunResult r = Stabilize(BrokenTailClip(), Path("out.mp4"), "--keep-partial");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(Path("out.mp4")), "an earlier result");
    EXPECT_NE(r.err.find("qmvstab: note: partial outputs kept: '" + Path("out.partial.mp4").string() + "'"),
              std::string::npos)
        << r.err;
    EXPECT_GT(DecodedFrames(Path("out.partial.mp4")), 20);
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"err.txt", "out.mp4", "out.partial.mp4"}));
}

// A process that copies what comes through `fifo` into `copy` until the
// writer closes it.
pid_t CopyFromFifo(const fs::path& fifo, const fs::path& copy) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open(fifo.c_str(), O_RDONLY);
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buffer[4096];
    for (ssize_t got; (got = read(in, buffer, sizeof(buffer))) > 0;)
        if (write(out, buffer, static_cast<size_t>(got)) != got) break;
    _exit(0);
}

// The file links and special files name is the one written: a FIFO or
// device stays what it is, a symbolic link is written through, an existing
// file keeps its mode and its other hard links.
TEST_F(QmvstabFile, LinksDevicesAndFifosAreWrittenThrough) {
    fs::create_directories(Path("real"));
    std::ofstream(Path("real/target.mp4")) << "old";
    fs::permissions(Path("real/target.mp4"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(Path("real/target.mp4"), Path("link.mp4"));
    // Another owner can only be given (and kept) by root.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Path("real/target.mp4").c_str(), 4321, 4321), 0);
    }
    ASSERT_EQ(Stabilize(Clip("h264.mp4"), Path("link.mp4")).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(Path("link.mp4")));
    EXPECT_EQ(VideoPackets(Path("real/target.mp4")), 60);
    EXPECT_EQ(fs::status(Path("real/target.mp4")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat owner {};
    ASSERT_EQ(stat(Path("real/target.mp4").c_str(), &owner), 0);
    if (root) {
        EXPECT_EQ(owner.st_uid, 4321u);
    }

    std::ofstream(Path("h1.mp4")) << "old";
    fs::create_hard_link(Path("h1.mp4"), Path("h2.mp4"));
    ASSERT_EQ(Stabilize(Clip("h264.mp4"), Path("h1.mp4")).exitCode, 0);
    EXPECT_EQ(fs::hard_link_count(Path("h1.mp4")), 2u);
    EXPECT_EQ(VideoPackets(Path("h2.mp4")), 60);

    ASSERT_EQ(mkfifo(Path("log.fifo").c_str(), 0600), 0);
    const pid_t reader = CopyFromFifo(Path("log.fifo"), Path("log.copy"));
    const RunResult fifo =
        Stabilize(Clip("h264.mp4"), Path("out.mp4"), "--motion-log " + Quote(Path("log.fifo").string()));
    EXPECT_EQ(fifo.exitCode, 0) << fifo.err;
    EXPECT_EQ(WaitFor(reader, 10), 0);
    EXPECT_TRUE(fs::is_fifo(Path("log.fifo")));
    EXPECT_EQ(ReadFile(Path("log.copy")).rfind("1 ", 0), 0u);

    // A link to a FIFO, as /dev/stdout is on a pipe, is written through in place.
    fs::create_symlink(Path("log.fifo"), Path("stdout"));
    fs::remove(Path("log.copy"));
    const pid_t linkReader = CopyFromFifo(Path("log.fifo"), Path("log.copy"));
    const RunResult link =
        Stabilize(Clip("h264.mp4"), Path("out.mp4"), "--motion-log " + Quote(Path("stdout").string()));
    EXPECT_EQ(link.exitCode, 0) << link.err;
    EXPECT_EQ(WaitFor(linkReader, 10), 0);
    EXPECT_TRUE(fs::is_symlink(Path("stdout")));
    EXPECT_EQ(ReadFile(Path("log.copy")).rfind("1 ", 0), 0u);

    // A device of our own (the null device's numbers) where we may make one.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const RunResult device =
            Stabilize(Clip("h264.mp4"), Path("out2.mp4"), "--motion-log " + Quote(Path("null").string()));
        EXPECT_EQ(device.exitCode, 0) << device.err;
        EXPECT_TRUE(fs::is_character_file(Path("null")));
    }
    EXPECT_FALSE(HasHiddenFile(m_dir));
    EXPECT_FALSE(HasHiddenFile(Path("real")));
}

// Containers that take the time base for the frame rate get the stream's
// frame rate: every frame is kept, at 30 fps.
TEST_F(QmvstabFile, ContainersThatStoreAFrameRateGetTheStreamsOwn) {
    struct Case {
        const char* output;
        const char* options;
    };
    const Case cases[] = {
        {"out.ogv", "--codec libtheora"},
        {"out.avi", ""},
        {"out.mxf", "--codec mpeg2video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const fs::path out = Path(c.output);
        const RunResult r = Stabilize(Clip("h264.mp4"), out, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(DecodedFrames(out), 60);
        EXPECT_EQ(Probe(out, "stream=r_frame_rate"), "30/1\n");
        EXPECT_NEAR(Duration(out), 2.0, 0.05);
    }
}

// The codec names of a file's streams of one kind, each once (ffprobe lists
// a transport stream's streams again under their program), joined by spaces.
std::string Codecs(const fs::path& file, const char* streams) {
    std::istringstream in(Capture("ffprobe -v error -select_streams " + std::string(streams) +
                                  " -show_entries stream=index,codec_name -of csv=p=0 " + Quote(file.string())));
    std::map<int, std::string> byIndex;
    for (std::string line; std::getline(in, line);)
        if (const size_t comma = line.find(','); comma != std::string::npos)
            byIndex[std::atoi(line.c_str())] = line.substr(comma + 1);
    std::string names;
    for (const auto& [index, name] : byIndex) names += name + " ";
    return names;
}

// Streams the container cannot hold become its own codec or are left out
// with a note, as the ffmpeg program converts or leaves them out; none
// becomes a data stream no player reads.
TEST_F(QmvstabFile, AutoGivesEachContainerStreamsItHolds) {
    struct Case {
        fs::path input;
        const char* output;
        const char* audio;      // the output's audio codecs
        const char* subtitles;  // and subtitle codecs
        const char* note;
    };
    const Case cases[] = {
        {Clip("h264_pcm48.mkv"), "out.ts", "mp2 ", "",
         "cannot hold pcm_s16le (audio stream 1); it is converted to mp2"},
        {Clip("h264_flac.mkv"), "out.ts", "mp2 ", "", "cannot hold flac (audio stream 1); it is converted to mp2"},
        {Clip("h264_vorbis.mkv"), "out.ts", "mp2 ", "", "cannot hold vorbis (audio stream 1); it is converted"},
        {SubtitledClip(), "out.ts", "", "", "cannot hold subrip (subtitle stream 1); it is left out"},
        {Clip("h264_flac.mkv"), "out.mp4", "aac ", "", "flac in MP4 support is experimental"},
        {Clip("h264_flac.mkv"), "out.mov", "aac ", "", "cannot hold flac (audio stream 1: flac only supported in MP4"},
        {Clip("h264_opus.mkv"), "out.mov", "aac ", "", "cannot hold opus (audio stream 1: opus only supported in MP4"},
        {Clip("h264_aac.mp4"), "out.ogv", "vorbis ", "", "it is converted to vorbis"},
        {Clip("h264_aac.mp4"), "out.gif", "", "", "cannot hold aac (audio stream 1: GIF muxer supports only a single"},
        {Clip("h264_pcm48.mkv"), "out.flv", "mp3 ", "", "cannot hold pcm_s16le (audio stream 1"},
        {Clip("h264_2aac.mkv"), "out.flv", "aac ", "",
         "(audio stream 2: at most one audio stream is supported in flv)"},
        {Clip("h264_aac.mp4"), "out.mpg", "mp2 ", "", "cannot hold aac (audio stream 1: Unsupported audio codec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.filename().string() + " -> " + c.output);
        const fs::path out = Path(c.output);
        const RunResult r = Stabilize(c.input, out);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        EXPECT_EQ(Codecs(out, "a"), c.audio);
        EXPECT_EQ(Codecs(out, "s"), c.subtitles);
        EXPECT_EQ(Codecs(out, "d"), "");
        EXPECT_EQ(DecodedFrames(out), 60);
        fs::remove(out);
    }
    // A video codec the container gives no stream type is refused, not written as data.
    const RunResult vp9 = Stabilize(Clip("h264.mp4"), Path("vp9.ts"), "--codec libvpx-vp9");
    EXPECT_EQ(vp9.exitCode, 1);
    EXPECT_NE(vp9.err.find("the mpegts container of '" + Path("vp9.ts").string() + "' cannot hold vp9"),
              std::string::npos)
        << vp9.err;
}

TEST_F(QmvstabFile, TheDefaultVideoCodecFollowsTheContainer) {
    struct Case {
        const char* output;
        const char* codec;
    };
    const Case cases[] = {
        {"out.gif", "gif "}, {"out.ogv", "theora "}, {"out.webm", "vp9 "}, {"out.mp4", "h264 "}, {"out.ts", "h264 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = Stabilize(Clip("h264.mp4"), Path(c.output));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Codecs(Path(c.output), "v"), c.codec);
        EXPECT_EQ(DecodedFrames(Path(c.output)), 60);
    }
}

double BitRate(const fs::path& file) { return std::atof(Probe(file, "format=bit_rate").c_str()); }

TEST_F(QmvstabFile, CrfAndBitrateSetTheRateOrSayWhyNot) {
    // VP8's constant quality: a lower --crf spends more bits.
    const fs::path fine = Path("fine.webm"), coarse = Path("coarse.webm");
    ASSERT_EQ(Stabilize(Clip("grainy.mp4"), fine, "--codec libvpx --crf 10").exitCode, 0);
    ASSERT_EQ(Stabilize(Clip("grainy.mp4"), coarse, "--codec libvpx --crf 40").exitCode, 0);
    EXPECT_LT(BitRate(coarse), 0.7 * BitRate(fine));
    // --bitrate is the encoder's target.
    ASSERT_EQ(Stabilize(Clip("h264.mp4"), Path("low.mp4"), "--bitrate 40k").exitCode, 0);
    ASSERT_EQ(Stabilize(Clip("h264.mp4"), Path("high.mp4"), "--bitrate 400k").exitCode, 0);
    EXPECT_LT(BitRate(Path("low.mp4")), 0.5 * BitRate(Path("high.mp4")));
    // An encoder without a constant rate factor says so.
    const RunResult mpeg4 = Stabilize(Clip("h264.mp4"), Path("out.avi"), "--codec mpeg4 --crf 10");
    ASSERT_EQ(mpeg4.exitCode, 0) << mpeg4.err;
    EXPECT_NE(mpeg4.err.find("qmvstab: note: encoder mpeg4 has no constant rate factor: --crf 10 is ignored"),
              std::string::npos)
        << mpeg4.err;
    EXPECT_EQ(Run(Quote(Clip("h264.mp4").string()) + " " + Quote(Path("x.mp4").string()) + " --bitrate fast").exitCode,
              2);
}

// As ffmpeg users pipe: "-" reads standard input and, with --format,
// writes standard output. Matroska on a pipe cannot take the transport
// stream's AAC as it is (the ffmpeg program fails on it): it is encoded
// again, in Matroska's own audio codec.
TEST_F(QmvstabFile, StandardInputAndOutputAreNamedByADash) {
    const std::pair<const char*, const char*> cases[] = {{"mpegts", "aac "}, {"matroska", "vorbis "}};
    for (const auto& [format, audio] : cases) {
        SCOPED_TRACE(format);
        const fs::path out = Path(std::string("piped.") + format);
        const std::string run = "cat " + Quote(Clip("h264_aac.ts").string()) + " | " + Quote(QMVSTAB_EXE) +
                                " - - --format " + format + " > " + Quote(out.string()) + " 2> " +
                                Quote(Path("err.txt").string());
        ASSERT_EQ(Shell(run), 0) << ReadFile(Path("err.txt"));
        EXPECT_EQ(DecodedFrames(out), 60);
        EXPECT_EQ(Codecs(out, "a"), audio);
    }
    const RunResult unnamed = Run(Quote(Clip("h264.mp4").string()) + " - > /dev/null");
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_NE(unnamed.err.find("writing to standard output needs --format NAME"), std::string::npos) << unnamed.err;
    EXPECT_FALSE(HasHiddenFile(m_dir));
}

TEST_F(QmvstabFile, ChaptersAndAttachedFontsAreKeptWhereTheContainerHoldsThem) {
    struct Case {
        const char* output;
        const char* chapters;     // their titles
        const char* attachments;  // the output's attachments, by type
        const char* note;         // "" for none
    };
    const Case cases[] = {
        {"out.mkv", "One\nTwo\n", "font/ttf\n", ""},
        {"out.mp4", "One\nTwo\n", "", "holds no attached files (fonts of subtitles): 1 attached file is left out"},
        {"out.avi", "", "", "holds no chapters: 2 chapters are left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const fs::path out = Path(c.output);
        const RunResult r = Stabilize(ChapteredClip(), out);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Capture("ffprobe -v error -show_entries chapter_tags=title -of csv=p=0 " + Quote(out.string())),
                  c.chapters);
        EXPECT_EQ(Probe(out, "stream_tags=mimetype", "t"), c.attachments);
        if (*c.note) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
        }
    }
}

// A stopped run with --keep-partial leaves a file that plays: what was
// encoded, with the trailer (an MP4's index) written.
TEST_F(QmvstabFile, KeepPartialFinishesAStoppedRunSoThatItPlays) {
    const fs::path fifo = Path("in.ts");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string clip = ReadFile(Clip("h264_aac.ts"));
    const pid_t feeder = Feed(fifo, clip, true);
    const pid_t run = Start({QMVSTAB_EXE, fifo.string(), Path("out.mp4").string(), "--keep-partial"}, Path("err.txt"));
    // The signal comes in the stalled read, whatever the machine's load.
    WaitUntilIdle(run);
    kill(run, SIGINT);
    EXPECT_EQ(WaitFor(run, 10), 128 + SIGINT);
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
    const std::string err = ReadFile(Path("err.txt"));
    EXPECT_NE(err.find("qmvstab: stopped by SIGINT; kept: '" + Path("out.mp4").string() + "'"), std::string::npos)
        << err;
    EXPECT_GT(DecodedFrames(Path("out.mp4")), 20);
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"err.txt", "in.ts", "out.mp4"}));
}

}  // namespace
