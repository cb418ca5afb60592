// The file mode of qmvstab: decodes the first video stream of the input,
// runs it through the stabilization engine, encodes and muxes it with the
// input's audio and subtitle packets copied; optionally writes a
// side-by-side comparison, a path plot and a motion log.
#pragma once

#include "comparelabels.h"
#include "enginepicture.h"
#include "fileoptions.h"
#include "frameconverter.h"
#include "mediareader.h"
#include "mediawriter.h"
#include "progressline.h"
#include "shakemeter.h"
#include "sidebyside.h"
#include "stagedoutput.h"
#include "stabilizevideokernel.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class FileStabilizer {
public:
    FileStabilizer(const FileOptions& options, std::FILE* err);

    // Runs the whole file. Returns the process exit code; a failure is
    // reported as one line on `err` and its output files are removed
    // (unless --keep-partial). A stop signal ends the run the same way, with
    // 128 + the signal number.
    int Run();

private:
    struct FrameTime {
        int64_t pts;
        int64_t duration;
    };
    struct PendingPacket {
        PacketPtr packet;
        const AVStream* stream;
    };

    void Work();
    void OnOtherPacket(AVPacket* packet);
    void AddOtherStreams(MediaWriter& writer, bool notes);
    void NoteDepth(const AVFrame* first);
    void Note(const std::string& line);
    void CommitOutputs();
    void HandleFrame(const AVFrame* frame);
    FrameTime TimeOf(const AVFrame* frame);
    void StartEngine(int width, int height);
    void OpenOutputs(const AVFrame* first);
    VideoSettings SettingsFor(const AVFrame* first, int width, int height) const;
    void OpenMotionLog();
    void Stabilize();
    void DrainEngine();
    void EmitOutput();
    void WriteCompare(int64_t duration);
    void Finish();
    void WritePlot() const;
    void LogLine(const std::string& line);
    void RemovePartialOutputs();
    std::string Summary(double seconds) const;

    const FileOptions& m_options;
    std::FILE* m_err;

    std::unique_ptr<MediaReader> m_reader;
    std::unique_ptr<MediaWriter> m_writer;
    std::unique_ptr<MediaWriter> m_compareWriter;
    std::unique_ptr<SideBySide> m_sideBySide;
    std::unique_ptr<CompareLabels> m_compareLabels;
    std::unique_ptr<ProgressLine> m_progress;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_motionLog;
    // Every file this run writes, under its staging name until the end.
    std::vector<std::unique_ptr<StagedOutput>> m_staged;
    StagedOutput* m_stagedOutput = nullptr;
    StagedOutput* m_stagedCompare = nullptr;

    CStabilizeVideoKernel m_engine;
    int m_engineWidth = 0;
    int m_engineHeight = 0;
    FrameConverter m_converter;
    FrameConverter m_compareConverter;
    EncoderFormat m_encoderFormat;
    EncoderFormat m_compareFormat;
    EnginePicture m_picture;             // the engine's buffer: input, then output
    std::deque<EnginePicture> m_inputs;  // input pictures still in the engine, for the comparison
    std::deque<FrameTime> m_times;       // time stamps of the frames still in the engine
    std::deque<PendingPacket> m_pending;  // copied packets read before the outputs were open
    FramePtr m_encodeFrame;
    FramePtr m_compareFrame;

    ShakeMeter m_meter;
    int64_t m_inputFrames = 0;
    int64_t m_outputFrames = 0;
    FrameTime m_lastTime = {AV_NOPTS_VALUE, 0};
    double m_engineSeconds = 0.0;
};
